#!/usr/bin/env bash
# Runs a command on a private X server with a window manager: Xvfb on a display of its own choosing
# (so that tests can run side by side) and openbox, both stopped when the command ends.
#   tests/x11-run.sh WIDTHxHEIGHT COMMAND...
# Exits 77 (skipped) only outside CI on a machine without Xvfb, openbox or xprop.
set -euo pipefail
size=$1
shift

for tool in Xvfb openbox xprop; do
  if ! command -v "$tool" >/dev/null; then
    if [ -n "${CI:-}" ]; then
      echo "x11-run: $tool is missing" >&2
      exit 1
    fi
    echo "x11-run: SKIPPED: $tool is not installed" >&2
    exit 77
  fi
done

dir=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM INT

# Xvfb writes the number of the display it took once it accepts connections.
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$dir/display" ] && break
  sleep 0.05
done
[ -s "$dir/display" ] || { echo "x11-run: Xvfb did not start" >&2; cat "$dir/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(cat "$dir/display")"

HOME=$dir openbox --sm-disable --startup true >"$dir/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is up once it names its check window on the root.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "x11-run: openbox did not start" >&2; cat "$dir/openbox.log" >&2; exit 1; }

QT_QPA_PLATFORM=xcb "$@"
