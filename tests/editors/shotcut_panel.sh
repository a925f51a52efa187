#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Shotcut's panel without Shotcut: qmllint reads its files, then
# qmltestrunner (Qt's own QML engine, offscreen) runs tst_shotcut_panel.qml
# on ui.qml with the controls Shotcut installs. One of them, EditMenu, uses
# a menu type that Shotcut's program registers, so the controls are copied
# here with a stand-in for it that does nothing.
#
# usage: shotcut_panel.sh
set -euo pipefail
case_name="shotcut panel"
. "$(dirname "$0")/lib.sh"
here=$(cd "$(dirname "$0")" && pwd)
panel=$here/../../frei0r/editors/shotcut/noise_reducer
controls=/usr/share/shotcut/qml/modules/Shotcut/Controls
qt_bin=/usr/lib/qt5/bin
need_programs timeout
need_file "$qt_bin/qmltestrunner" qtdeclarative5-dev-tools
need_file "$qt_bin/qmllint" qtdeclarative5-dev-tools
need_file "$controls/qmldir" shotcut
need_file "$(find /usr/lib -path '*/qt5/qml/QtTest/qmldir' -print -quit | grep . || echo /usr/lib/qt5/qml/QtTest/qmldir)" qml-module-qttest

"$qt_bin/qmllint" "$panel/ui.qml" "$panel/meta.qml" "$panel/panel.js" || die "qmllint found faults in the panel"

mkdir -p "$work/modules/Shotcut"
cp -r "$controls" "$work/modules/Shotcut/"
cat >"$work/modules/Shotcut/Controls/EditContextMenu.qml" <<'QML'
import QtQuick 2.12
QtObject {
    property bool readOnly: false
    signal undoTriggered
    signal redoTriggered
    signal cutTriggered
    signal copyTriggered
    signal pasteTriggered
    signal deleteTriggered
    signal clearTriggered
    signal selectAllTriggered
    function popup() {}
}
QML
echo 'EditContextMenu 1.0 EditContextMenu.qml' >>"$work/modules/Shotcut/Controls/qmldir"

# The stand-ins of the filter and the player are plain script objects, so
# Qt warns about the panel's Connections to them; those and the missing
# icons are left out of the log shown.
status=0
env -u DISPLAY QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software XDG_RUNTIME_DIR="$work" \
  timeout 120 "$qt_bin/qmltestrunner" -import "$work/modules" -input "$here/tst_shotcut_panel.qml" \
  >"$work/test.log" 2>&1 || status=$?
grep -vE 'Unable to assign QJSValue to QObject|Detected function "on[A-Za-z]+" in Connections|IconImage: Cannot open' \
  "$work/test.log" | head -n 60
[ "$status" -eq 0 ] || die "qmltestrunner exited with $status"
grep -qE '^Totals: [1-9][0-9]* passed, 0 failed' "$work/test.log" || die "no test passed"
