// SPDX-License-Identifier: GPL-2.0-or-later
// The numbers behind Shotcut's panel (ui.qml), apart from the controls so
// that tests/editors/panel_test.qml can run them in Qt's own engine.
//
// The plug-in's parameters are level / 255: it rounds a threshold to the
// nearest level and reads a noise level to a hundredth. Shotcut saves a
// value with 6 significant digits, always within a thousandth of a level,
// so the panel shows the nearest level, or the nearest tenth of a noise
// level, and every level comes back as it was set.
.pragma library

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

// Which setting the plug-in filters with: the switch wins over the noise
// level, and a noise level above 0 over the two thresholds.
var Measured = 'measured';
var ForNoise = 'noise';
var Thresholds = 'thresholds';

function inForce(automatic, noise) {
    if (automatic)
        return Measured;
    return noise > 0 ? ForNoise : Thresholds;
}

// A low threshold above the high one mixes no pixel: contrast below the low
// one is smoothed whole and the rest is kept (the filter allows the pair).
function pairUnmixed(low, high) {
    return low > high;
}
