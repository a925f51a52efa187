// Shotcut's entry for the frei0r plug-in noise-reducer.so: Shotcut lists the
// filter when the service frei0r.noise-reducer is there, and shows ui.qml.
import QtQuick 2.0
import org.shotcut.qml 1.0

Metadata {
    type: Metadata.Filter
    name: qsTr('Noise Reducer')
    keywords: qsTr('denoise grain smooth spatial', 'search keywords for the Noise Reducer video filter') + ' noise reducer denoise'
    mlt_service: 'frei0r.noise-reducer'
    qml: 'ui.qml'
}
