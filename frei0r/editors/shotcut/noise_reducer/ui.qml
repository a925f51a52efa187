// SPDX-License-Identifier: GPL-2.0-or-later
// Shotcut's panel for the frei0r plug-in noise-reducer.so, in the order in
// which its settings overrule one another: the switch for thresholds from
// the measured noise, a noise level (a standard deviation of 0 to 64 on the
// 0 to 255 scale, in tenths), and the low and the high threshold as contrast
// levels 0 to 255. A control that is overruled by one above it is disabled
// and comes back when that one is released; the line at the bottom says
// what the plug-in filters with. panel.js holds the numbers.
//
// Between keyframes of a threshold MLT interpolates the value, and the
// panel shows the level the plug-in rounds it to. The switch and the noise
// level are not keyframed: between keyframes a noise level would show
// rounded to a tenth and work to a hundredth.
//
// No 'threads' property is set: MLT would then cut each frame into slices
// filtered apart, and every slice's edge rows would see no neighbours.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut
import 'panel.js' as Panel

Shotcut.KeyframableFilter {
    id: panel

    readonly property int defaultLow: 16
    readonly property int defaultHigh: 32
    readonly property real defaultNoise: 0
    // What the plug-in filters with (Panel.inForce), and whether the
    // thresholds can be set at this position (not inside a fade's ramp).
    readonly property string inForce: Panel.inForce(autoCheckBox.checked, noiseSlider.value)
    property bool simpleKeyframesAllowSetting: true

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        lowSlider.value = Panel.levelOfValue(filter.getDouble('low', position));
        lowKeyframesButton.checked = filter.keyframeCount('low') > 0 && filter.animateIn <= 0 && filter.animateOut <= 0;
        highSlider.value = Panel.levelOfValue(filter.getDouble('high', position));
        highKeyframesButton.checked = filter.keyframeCount('high') > 0 && filter.animateIn <= 0 && filter.animateOut <= 0;
        autoCheckBox.checked = filter.getDouble('auto') > 0.5;
        noiseSlider.value = Panel.noiseOfValue(filter.getDouble('noise'));
        blockUpdate = false;
        simpleKeyframesAllowSetting = isSimpleKeyframesActive();
    }

    function updateSimpleKeyframes() {
        updateFilter('low', Panel.valueOfLevel(lowSlider.value), lowKeyframesButton, null);
        updateFilter('high', Panel.valueOfLevel(highSlider.value), highKeyframesButton, null);
    }

    function inForceText() {
        if (inForce === Panel.Measured)
            return qsTr('In force: thresholds measured on the first frame filtered since the switch was turned on.');
        if (inForce === Panel.ForNoise)
            return qsTr('In force: the thresholds for noise of σ %1.').arg(noiseSlider.value.toFixed(1));
        if (Panel.pairUnmixed(lowSlider.value, highSlider.value))
            return qsTr('In force: low %1 above high %2, so nothing is mixed: contrast below %1 is smoothed whole, the rest kept.').arg(lowSlider.value).arg(highSlider.value);
        return qsTr('In force: low %1, high %2.').arg(lowSlider.value).arg(highSlider.value);
    }

    keyframableParameters: ['low', 'high']
    startValues: [Panel.valueOfLevel(defaultLow), Panel.valueOfLevel(defaultHigh)]
    middleValues: [Panel.valueOfLevel(defaultLow), Panel.valueOfLevel(defaultHigh)]
    endValues: [Panel.valueOfLevel(defaultLow), Panel.valueOfLevel(defaultHigh)]
    width: 325
    height: 220
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set('low', Panel.valueOfLevel(defaultLow));
            filter.set('high', Panel.valueOfLevel(defaultHigh));
            filter.set('auto', 0);
            filter.set('noise', Panel.valueOfLevel(defaultNoise));
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 4

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            Layout.columnSpan: 3
            parameters: ['low', 'high', 'auto', 'noise']
            onBeforePresetLoaded: resetSimpleKeyframes()
            onPresetSelected: {
                setControls();
                initializeSimpleKeyframes();
            }
        }

        Label {
            text: qsTr('Automatic thresholds')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Measures the noise of the first frame filtered after this is switched on and keeps the thresholds for it. While on, it overrules the noise level and the two thresholds below.')
            }
        }

        CheckBox {
            id: autoCheckBox
            objectName: 'autoCheckBox'

            // As tall as a slider row, so the rows are evenly spaced.
            topPadding: 0
            bottomPadding: 0
            Layout.columnSpan: 3
            onToggled: {
                if (!blockUpdate)
                    filter.set('auto', checked ? 1 : 0);
            }
        }

        Label {
            text: qsTr('Noise level')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Standard deviation σ of the clip\'s noise on the 0 to 255 scale (0 is off). Above 0, the thresholds for that noise overrule the two below. To measure it, save a frame as PNG and run: noise-reducer --estimate frame.png')
            }
        }

        Shotcut.SliderSpinner {
            id: noiseSlider
            objectName: 'noiseSlider'

            enabled: inForce !== Panel.Measured
            minimumValue: 0
            maximumValue: 64
            decimals: 1
            stepSize: 0.1
            prefix: 'σ '
            suffix: ' / 255'
            onValueChanged: {
                if (!blockUpdate)
                    filter.set('noise', Panel.valueOfLevel(Math.round(value * 10) / 10));
            }
        }

        Shotcut.UndoButton {
            enabled: noiseSlider.enabled
            Layout.columnSpan: 2
            onClicked: noiseSlider.value = defaultNoise
        }

        Label {
            text: qsTr('Low threshold')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Contrast level, 0 to 255: pixels whose 3x3 contrast is below it are smoothed whole. In force while the noise level is 0 and automatic thresholds are off.')
            }
        }

        Shotcut.SliderSpinner {
            id: lowSlider
            objectName: 'lowSlider'

            enabled: inForce === Panel.Thresholds && simpleKeyframesAllowSetting
            minimumValue: 0
            maximumValue: 255
            decimals: 0
            suffix: ' / 255'
            onValueChanged: updateFilter('low', Panel.valueOfLevel(Math.round(value)), lowKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            enabled: lowSlider.enabled
            onClicked: lowSlider.value = defaultLow
        }

        Shotcut.KeyframesButton {
            id: lowKeyframesButton

            onToggled: {
                toggleKeyframes(checked, 'low', Panel.valueOfLevel(lowSlider.value));
                setControls();
            }
        }

        Label {
            text: qsTr('High threshold')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Contrast level, 0 to 255: pixels whose 3x3 contrast is at or above it stay as they are; between the two they are mixed. In force while the noise level is 0 and automatic thresholds are off.')
            }
        }

        Shotcut.SliderSpinner {
            id: highSlider
            objectName: 'highSlider'

            enabled: lowSlider.enabled
            minimumValue: 0
            maximumValue: 255
            decimals: 0
            suffix: ' / 255'
            onValueChanged: updateFilter('high', Panel.valueOfLevel(Math.round(value)), highKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            enabled: highSlider.enabled
            onClicked: highSlider.value = defaultHigh
        }

        Shotcut.KeyframesButton {
            id: highKeyframesButton

            onToggled: {
                toggleKeyframes(checked, 'high', Panel.valueOfLevel(highSlider.value));
                setControls();
            }
        }

        Label {
            id: inForceLabel
            objectName: 'inForceLabel'

            // A low threshold above the high one is marked, as the filter
            // takes it: no pixel is mixed.
            text: inForceText()
            color: inForce === Panel.Thresholds && Panel.pairUnmixed(lowSlider.value, highSlider.value) ? 'orange' : palette.windowText
            wrapMode: Text.WordWrap
            Layout.columnSpan: 4
            Layout.fillWidth: true
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        function onInChanged() {
            updateSimpleKeyframes();
        }

        function onOutChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateInChanged() {
            updateSimpleKeyframes();
        }

        function onAnimateOutChanged() {
            updateSimpleKeyframes();
        }

        target: filter
    }

    Connections {
        function onPositionChanged() {
            setControls();
        }

        target: producer
    }
}
