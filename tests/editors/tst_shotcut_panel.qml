// SPDX-License-Identifier: GPL-2.0-or-later
// Shotcut's panel (frei0r/editors/shotcut/noise_reducer/ui.qml) run by
// qmltestrunner with Shotcut's own installed controls and a stand-in for
// the filter and the player Shotcut hands a panel: what is overruled is
// disabled and comes back when released, the line at the bottom says what
// is in force, a low threshold above the high one is marked, and every
// level and noise tenth, saved with 6 significant digits as Shotcut saves
// it, shows again as set. tests/editors/panel_test.sh runs it.
import QtQuick 2.12
import QtTest 1.2

TestCase {
    id: test

    // What ui.qml finds by name, as Shotcut sets it: the filter's values by
    // name (a keyframed value is not used here), the player and the app.
    property var values: ({})
    property var filter: ({
        'in': 0, 'out': 9, 'duration': 10, 'animateIn': 0, 'animateOut': 0, 'isNew': false,
        'presets': [], 'blockSignals': false,
        'getDouble': function (name, position) { return name in test.values ? Number(test.values[name]) : 0; },
        'set': function (name, value, position) { test.values[name] = value; },
        'keyframeCount': function (name) { return 0; },
        'resetProperty': function (name) { delete test.values[name]; },
        'clearSimpleAnimation': function (name) {},
        'loadPresets': function () {},
        'savePreset': function (parameters, name) { return 0; }
    })
    property var producer: ({'in': 0, 'position': 0})
    property var application: ({'dialogModality': Qt.ApplicationModal, 'OS': 'Linux', 'showStatusMessage': function (text) {}})
    property var metadata: ({'keyframes': {'enabled': true}})

    function control(name) {
        var found = findChild(loader.item, name);
        verify(found, name);
        return found;
    }

    // Opens the panel on a filter saved with these values, as Shotcut does.
    function open(saved) {
        values = saved;
        loader.source = '';
        loader.source = Qt.resolvedUrl('../../frei0r/editors/shotcut/noise_reducer/ui.qml');
        verify(loader.item, 'ui.qml loaded');
    }

    // As a user does it: the space key on the focused check box.
    function toggle(name) {
        control(name).forceActiveFocus();
        keyClick(Qt.Key_Space);
    }

    function level(x) {
        return Number((x / 255).toPrecision(6));
    }

    function settable() {
        return ['noiseSlider', 'lowSlider', 'highSlider'].map(function (name) { return control(name).enabled; });
    }

    function test_overruled_controls_are_disabled_and_come_back() {
        open({'low': level(20), 'high': level(40), 'auto': 0, 'noise': 0});
        compare(settable(), [true, true, true]);
        compare(control('inForceLabel').text, 'In force: low 20, high 40.');
        control('noiseSlider').value = 6.5;
        compare(values.noise, 6.5 / 255);
        compare(settable(), [true, false, false]);
        compare(control('inForceLabel').text, 'In force: the thresholds for noise of σ 6.5.');
        toggle('autoCheckBox');
        compare(values.auto, 1);
        compare(settable(), [false, false, false]);
        verify(control('inForceLabel').text.indexOf('measured') >= 0);
        toggle('autoCheckBox');
        compare(values.auto, 0);
        compare(settable(), [true, false, false]);
        control('noiseSlider').value = 0;
        compare(settable(), [true, true, true]);
        compare(control('inForceLabel').text, 'In force: low 20, high 40.');
    }

    function test_saved_switch_disables_what_it_overrules() {
        open({'low': level(20), 'high': level(40), 'auto': 1, 'noise': level(25.7)});
        compare(settable(), [false, false, false]);
        open({'low': level(20), 'high': level(40), 'auto': 0, 'noise': level(25.7)});
        compare(settable(), [true, false, false]);
        compare(control('noiseSlider').value, 25.7);
    }

    function test_low_above_high_is_marked() {
        var cases = [[48, 16, true], [40, 40, false], [20, 40, false]];
        for (var i = 0; i < cases.length; i++) {
            open({'low': level(cases[i][0]), 'high': level(cases[i][1]), 'auto': 0, 'noise': 0});
            var text = control('inForceLabel').text;
            compare(text.indexOf('nothing is mixed') >= 0, cases[i][2], text);
            compare(Qt.colorEqual(control('inForceLabel').color, 'orange'), cases[i][2], text);
        }
        // Set in the panel, the pair is kept as it is.
        control('lowSlider').value = 60;
        compare(values.low, 60 / 255);
        compare(values.high, level(40));
        verify(control('inForceLabel').text.indexOf('low 60 above high 40') >= 0);
    }

    function test_every_level_shows_as_saved() {
        open({'low': 0, 'high': 0, 'auto': 0, 'noise': 0});
        var wrong = [];
        for (var l = 0; l <= 255; l++) {
            values.low = level(l);
            values.high = level(255 - l);
            loader.item.setControls();
            if (control('lowSlider').value !== l || control('highSlider').value !== 255 - l)
                wrong.push(l);
        }
        for (var t = 0; t <= 640; t++) {
            values.noise = level(t / 10);
            loader.item.setControls();
            if (Math.abs(control('noiseSlider').value - t / 10) > 1e-9)
                wrong.push('noise ' + t / 10);
        }
        compare(wrong, []);
    }

    name: 'ShotcutPanel'
    width: 400
    height: 300
    when: windowShown

    Loader {
        id: loader

        width: 350
        height: 220
    }
}
