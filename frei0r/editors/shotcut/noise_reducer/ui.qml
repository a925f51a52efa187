// Shotcut's panel for the frei0r plug-in noise-reducer.so: the low and the
// high threshold as levels 0 to 255. The plug-in's parameters are level / 255
// (it rounds to the nearest level), so a level is written as level / 255 and
// a value read is shown as the nearest level: Shotcut saves 6 significant
// digits, always within a thousandth of a level.
//
// No 'threads' property is set: MLT would then cut each frame into slices
// filtered apart, and every slice's edge rows would see no neighbours.
import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import Shotcut.Controls 1.0 as Shotcut

Item {
    id: panel

    readonly property int defaultLow: 16
    readonly property int defaultHigh: 32
    // Set while the sliders follow the filter, so that moving them does not
    // write the values back.
    property bool settingControls: false

    function valueOfLevel(level) {
        return level / 255;
    }

    function levelOfValue(value) {
        return Math.max(0, Math.min(255, Math.round(value * 255)));
    }

    function setControls() {
        settingControls = true;
        lowSlider.value = levelOfValue(filter.getDouble('low'));
        highSlider.value = levelOfValue(filter.getDouble('high'));
        settingControls = false;
    }

    width: 350
    height: 120
    Component.onCompleted: {
        if (filter.isNew) {
            filter.set('low', valueOfLevel(defaultLow));
            filter.set('high', valueOfLevel(defaultHigh));
            filter.savePreset(preset.parameters);
        }
        setControls();
    }

    GridLayout {
        anchors.fill: parent
        anchors.margins: 8
        columns: 3

        Label {
            text: qsTr('Preset')
            Layout.alignment: Qt.AlignRight
        }

        Shotcut.Preset {
            id: preset

            Layout.columnSpan: 2
            parameters: ['low', 'high']
            onPresetSelected: setControls()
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
            onValueChanged: {
                if (!settingControls)
                    filter.set('low', valueOfLevel(Math.round(value)));
            }
        }

        Shotcut.UndoButton {
            onClicked: lowSlider.value = defaultLow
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
            onValueChanged: {
                if (!settingControls)
                    filter.set('high', valueOfLevel(Math.round(value)));
            }
        }

        Shotcut.UndoButton {
            onClicked: highSlider.value = defaultHigh
        }

        Item {
            Layout.fillHeight: true
        }
    }

    Connections {
        function onChanged() {
            setControls();
        }

        target: filter
    }
}
