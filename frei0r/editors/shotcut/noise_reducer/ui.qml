// SPDX-License-Identifier: GPL-2.0-or-later
// Shotcut's panel for the frei0r plug-in noise-reducer.so: the low and the
// high threshold as levels 0 to 255, the switch for thresholds from the
// measured noise, and a noise level (a standard deviation of 0 to 64, in
// tenths). The plug-in's parameters are level / 255 (it rounds to the
// nearest level, and a noise level to a hundredth), so a level is written
// as level / 255 and a value read is shown as the nearest level or tenth:
// Shotcut saves 6 significant digits, always within a thousandth of a level.
// Between keyframes of a threshold MLT interpolates the value, and the panel
// shows the level the plug-in rounds it to. The switch and the noise level
// are not keyframed: between keyframes a noise level would show rounded to
// a tenth and work to a hundredth.
//
// No 'threads' property is set: MLT would then cut each frame into slices
// filtered apart, and every slice's edge rows would see no neighbours.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Shotcut.KeyframableFilter {
    id: panel

    readonly property int defaultLow: 16
    readonly property int defaultHigh: 32
    readonly property real defaultNoise: 0

    function valueOfLevel(level) {
        return level / 255;
    }

    function levelOfValue(value) {
        return Math.max(0, Math.min(255, Math.round(value * 255)));
    }

    // A noise level in tenths, 0 to 64.
    function noiseOfValue(value) {
        return Math.max(0, Math.min(640, Math.round(value * 2550))) / 10;
    }

    function setControls() {
        var position = getPosition();
        blockUpdate = true;
        lowSlider.value = levelOfValue(filter.getDouble('low', position));
        lowKeyframesButton.checked = filter.keyframeCount('low') > 0 && filter.animateIn <= 0 && filter.animateOut <= 0;
        highSlider.value = levelOfValue(filter.getDouble('high', position));
        highKeyframesButton.checked = filter.keyframeCount('high') > 0 && filter.animateIn <= 0 && filter.animateOut <= 0;
        autoCheckBox.checked = filter.getDouble('auto') > 0.5;
        noiseSlider.value = noiseOfValue(filter.getDouble('noise'));
        blockUpdate = false;
        lowSlider.enabled = highSlider.enabled = isSimpleKeyframesActive();
    }

    function updateSimpleKeyframes() {
        updateFilter('low', valueOfLevel(lowSlider.value), lowKeyframesButton, null);
        updateFilter('high', valueOfLevel(highSlider.value), highKeyframesButton, null);
    }

    keyframableParameters: ['low', 'high']
    startValues: [valueOfLevel(defaultLow), valueOfLevel(defaultHigh)]
    middleValues: [valueOfLevel(defaultLow), valueOfLevel(defaultHigh)]
    endValues: [valueOfLevel(defaultLow), valueOfLevel(defaultHigh)]
    width: 350
    height: 180
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set('low', valueOfLevel(defaultLow));
            filter.set('high', valueOfLevel(defaultHigh));
            filter.set('auto', 0);
            filter.set('noise', valueOfLevel(defaultNoise));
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
            text: qsTr('Low threshold')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Pixels whose 3x3 contrast is below this level are fully smoothed')
            }
        }

        Shotcut.SliderSpinner {
            id: lowSlider

            minimumValue: 0
            maximumValue: 255
            decimals: 0
            onValueChanged: updateFilter('low', valueOfLevel(Math.round(value)), lowKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: lowSlider.value = defaultLow
        }

        Shotcut.KeyframesButton {
            id: lowKeyframesButton

            onToggled: {
                toggleKeyframes(checked, 'low', valueOfLevel(lowSlider.value));
                setControls();
            }
        }

        Label {
            text: qsTr('High threshold')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Pixels whose 3x3 contrast is at or above this level stay as they are; between the two they are mixed')
            }
        }

        Shotcut.SliderSpinner {
            id: highSlider

            minimumValue: 0
            maximumValue: 255
            decimals: 0
            onValueChanged: updateFilter('high', valueOfLevel(Math.round(value)), highKeyframesButton, getPosition())
        }

        Shotcut.UndoButton {
            onClicked: highSlider.value = defaultHigh
        }

        Shotcut.KeyframesButton {
            id: highKeyframesButton

            onToggled: {
                toggleKeyframes(checked, 'high', valueOfLevel(highSlider.value));
                setControls();
            }
        }

        Label {
            text: qsTr('Automatic thresholds')
            Layout.alignment: Qt.AlignRight

            Shotcut.HoverTip {
                text: qsTr('Measures the noise of the first frame filtered after this is switched on and keeps the thresholds for it; wins over the noise level and the two thresholds')
            }
        }

        CheckBox {
            id: autoCheckBox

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
                text: qsTr('Standard deviation of the noise: above 0, the thresholds for that noise replace the two above')
            }
        }

        Shotcut.SliderSpinner {
            id: noiseSlider

            minimumValue: 0
            maximumValue: 64
            decimals: 1
            stepSize: 0.1
            onValueChanged: {
                if (!blockUpdate)
                    filter.set('noise', valueOfLevel(Math.round(value * 10) / 10));
            }
        }

        Shotcut.UndoButton {
            onClicked: noiseSlider.value = defaultNoise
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
