// SPDX-License-Identifier: GPL-2.0-or-later
// Shotcut's entry for the frei0r plug-in noise-reducer.so: Shotcut lists the
// filter when the service frei0r.noise-reducer is there, and shows ui.qml.
// Both thresholds can be keyframed; the values are the plug-in's, level / 255.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr('Reduce Noise: Noise Reducer')
    keywords: qsTr('denoise grain smooth spatial', 'search keywords for the Reduce Noise: Noise Reducer video filter') + ' reduce noise: noise reducer denoise'
    mlt_service: 'frei0r.noise-reducer'
    qml: 'ui.qml'

    keyframes {
        allowAnimateIn: true
        allowAnimateOut: true
        simpleProperties: ['low', 'high']
        parameters: [
            Parameter {
                name: qsTr('Low threshold')
                property: 'low'
                isCurve: true
                minimum: 0
                maximum: 1
                units: ' × 255'
            },
            Parameter {
                name: qsTr('High threshold')
                property: 'high'
                isCurve: true
                minimum: 0
                maximum: 1
                units: ' × 255'
            }
        ]
    }
}
