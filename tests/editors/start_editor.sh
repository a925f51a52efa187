#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-or-later
# Kdenlive or Shotcut started headless under Xvfb with the panels as
# `cmake --install` puts them, opening a committed project that uses the
# plug-in; each run has a HOME and TMPDIR of its own (Kdenlive keeps a crash
# lock in TMPDIR and asks about it at the next start), a time limit, and the
# processes it started are stopped by their ids.
#
#   kdenlive  reads share/kdenlive/effects/ of every XDG data folder: its log
#             must show our description's named parameters (low, high, auto,
#             noise; MLT's own description would give 0 to 3).
#   shotcut   reads qml/filters/ beside its binary's share folder only, so a
#             copy of the binary runs from the staging prefix: its log must
#             show the filter added; the clip is then selected and its filter
#             panel opened. The project has automatic thresholds on, so the
#             noise level's and the thresholds' boxes must be drawn disabled
#             (dim text), and bright again once the switch is clicked off.
# Neither may log a warning or error about the plug-in or its panel.
#
# usage: start_editor.sh kdenlive|shotcut BUILD-DIR PROJECTS-DIR
set -euo pipefail
editor=${1:-}
case_name="start $editor"
. "$(dirname "$0")/lib.sh"
[ $# -eq 3 ] || die "usage: start_editor.sh kdenlive|shotcut BUILD-DIR PROJECTS-DIR"
build=$2 projects=$3
case "$editor" in
  kdenlive) need_programs kdenlive dbus-run-session Xvfb setsid timeout ffmpeg cmake ;;
  shotcut) need_programs shotcut Xvfb setsid timeout ffmpeg cmake xdotool import ;;
  *) die "unknown editor '$editor'" ;;
esac

stage=$work/stage
cmake --install "$build" --prefix "$stage" >"$work/install.log" 2>&1 || die "cmake --install: $(tail -n 3 "$work/install.log")"
make_media "$build/tests/frei0r/frei0r_test_frames" "$work"
mkdir -p "$work/home" "$work/tmp"
export HOME=$work/home TMPDIR=$work/tmp XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache XDG_RUNTIME_DIR=$work/tmp/runtime
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
# Only this build's plug-in: the editors' other frei0r filters stay unloaded.
export FREI0R_PATH=$stage/lib/frei0r-1
unset WAYLAND_DISPLAY SESSION_MANAGER DBUS_SESSION_BUS_ADDRESS

# Xvfb on a free display, which it names on descriptor 3.
setsid Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
# (disowned: the shell neither waits for nor reports what it stops itself)
started+=($!) && disown
for i in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || die "Xvfb did not start: $(tail -n 3 "$work/xvfb.log")"
export DISPLAY=:$(cat "$work/display")

log=$work/editor.log
# Waits up to SECONDS for PATTERN (grep -E) in the editor's log.
wait_for() {  # SECONDS PATTERN
  local i
  for (( i = 0; i < $1 * 10; i++ )); do
    grep -qE "$2" "$log" && return 0
    # The editor's own id, not its group's: setsid may not have made the
    # group yet when the first look comes.
    kill -0 "${started[1]}" 2>/dev/null || break
    sleep 0.1
  done
  grep -qE "$2" "$log"
}

case "$editor" in
  kdenlive)
    project=$(place_project "$projects/kdenlive-noise.kdenlive" "$work")
    export XDG_DATA_DIRS=$stage/share:/usr/local/share:/usr/share
    # Kdenlive's own lines are debug messages.
    export QT_LOGGING_RULES='*.debug=true;qt.*.debug=false;kf.*.debug=false'
    setsid timeout 120 dbus-run-session kdenlive "$project" >"$log" 2>&1 </dev/null &
    started+=($!) && disown
    wait_for 90 'END parsing of +"frei0r.noise-reducer"' || die "the project's effect was not loaded within 90 s: $(grep -i 'noise' "$log" | tail -n 3)"
    for name in low high auto noise; do
      grep -qE "\"frei0r.noise-reducer\" : Setting parameter +\"$name\"" "$log" ||
        die "no named parameter '$name' in the log"
    done
    ! grep -qE '"frei0r.noise-reducer" : Setting parameter +"[0-9]+"' "$log" || die "Kdenlive used MLT's numbered parameters"
    grep -E '"frei0r.noise-reducer"' "$log" | sed 's/^/  /' ;;
  shotcut)
    project=$(place_project "$projects/shotcut-auto.mlt" "$work")
    # Shotcut finds its QML beside its binary: the copy gets the system's
    # QML folders but only our filter.
    system_share=$(dirname "$(dirname "$(readlink -f "$(command -v shotcut)")")")/share/shotcut
    [ -d "$system_share/qml/modules" ] || die "no $system_share/qml/modules"
    mkdir -p "$stage/bin"
    cp "$(readlink -f "$(command -v shotcut)")" "$stage/bin/shotcut"
    for entry in "$system_share"/*; do [ "${entry##*/}" = qml ] || ln -s "$entry" "$stage/share/shotcut/"; done
    for entry in "$system_share"/qml/*; do [ "${entry##*/}" = filters ] || ln -s "$entry" "$stage/share/shotcut/qml/"; done
    setsid timeout 120 "$stage/bin/shotcut" --noupgrade --appdata "$work/appdata" "$project" >"$log" 2>&1 </dev/null &
    started+=($!) && disown
    wait_for 90 'added filter "Reduce Noise: Noise Reducer"' || die "Shotcut did not add the filter within 90 s: $(grep -i 'noise' "$log" | tail -n 3)"
    wait_for 60 'MainWindow::open.*shotcut-auto.mlt' || die "Shotcut did not open the project within 60 s"
    # Every clip of the timeline selected (a click in the timeline, Ctrl+A),
    # then the Filters tab: the clip's filter panel, our QML, is loaded.
    sleep 4; xdotool mousemove 700 560 click 1; sleep 0.5; xdotool key ctrl+a; sleep 1
    xdotool mousemove 103 397 click 1; sleep 3
    grep -q 'setSelection> Changing selection to (QPoint(0,0))' "$log" || die "the clip could not be selected"
    # The noise level's, the low and the high threshold's boxes, where the
    # panel lays them out in this window: their text is dim (at most 0.6 of
    # white) while disabled, bright (0.8 and more) while enabled.
    boxes_text() {
      local box
      for box in 110x16+415+192 110x16+415+218 110x16+415+244; do
        import -window root -crop "$box" -colorspace Gray -format '%[fx:maxima] ' info:
      done
    }
    # Waits up to 10 s (a busy machine redraws late) for all bright (1) or
    # all dim (0); the last reading is in $text.
    wait_lit() {  # 1|0
      local i
      for i in $(seq 20); do
        text=$(boxes_text)
        awk -v want="$1" '{ for (i = 1; i <= NF; i++) if (($i >= 0.8) != want) exit 1 }' <<<"$text" && return 0
        sleep 0.5
      done
      return 1
    }
    wait_lit 0 || die "with automatic thresholds on, the overruled controls are not all disabled (text $text)"
    on=$text
    # The switch's box, beside its label.
    xdotool mousemove 427 175 click 1
    wait_lit 1 || die "automatic thresholds switched off, the controls did not all come back (text $text)"
    released=$text
    say "the controls' text: $on with automatic thresholds on, $released with it off"
    grep -E 'filter "Reduce Noise: Noise Reducer"|noise_reducer' "$log" | sed 's/^/  /' ;;
esac
kill -0 -- "-${started[1]}" 2>/dev/null || die "$editor ended early: $(tail -n 5 "$log" | tr '\n' ' ')"
stop_started
# Any warning or error that names the plug-in or its panel.
bad=$(grep -iE 'noise.reducer|noise_reducer' "$log" | grep -iE 'warn|error|invalid|not available|unsupported|fail|unknown|cannot' || true)
[ -z "$bad" ] || die "the log has: $bad"
echo "$case_name: $editor loaded our panel with no warning about it (log: $(wc -l <"$log") lines)"
