#!/usr/bin/env bash
# Photographs the real program's main window under Xvfb.
#   scripts/screenshot.sh [SCALE] [OUTPUT]    e.g. scripts/screenshot.sh 2 /tmp/main-200.png
# The program takes its font from the environment as usual: QT_FONT_DPI=120 shows it in a larger one.
# Runs inside a private network namespace, so nothing the program does can reach the network.
set -euo pipefail
cd "$(dirname "$0")/.."
scale=${1:-1}
out=$(realpath -m "${2:-docs/main-window.png}")
program=$PWD/build/app/DalvoConfig
grab=$PWD/build/scripts/grab-window
[ -x "$program" ] && [ -x "$grab" ] || { echo "build the program first: ./dev.sh build" >&2; exit 1; }
command -v xvfb-run >/dev/null && command -v xwininfo >/dev/null ||
  { echo "needs xvfb and x11-utils: apt-get install xvfb xauth x11-utils" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
width=$((1280 * scale)); height=$((960 * scale))
export program grab out scale
tests/netns-run.sh xvfb-run -a -s "-screen 0 ${width}x${height}x24" bash -c '
  QT_SCALE_FACTOR=$scale "$program" & pid=$!
  trap "kill $pid" EXIT
  for _ in $(seq 100); do
    id=$(xwininfo -name "Wifi Config V1.3" 2>/dev/null | sed -n "s/.*Window id: \(0x[0-9a-f]*\).*/\1/p")
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "screenshot: the main window did not appear" >&2; exit 1; }
  sleep 1 # let it paint
  "$grab" "$id" "$out"'
echo "$out"
