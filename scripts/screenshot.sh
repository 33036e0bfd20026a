#!/usr/bin/env bash
# Photographs the real program's main window under Xvfb.
#   scripts/screenshot.sh [SCALE] [OUTPUT]    e.g. scripts/screenshot.sh 2 /tmp/main-200.png
# Runs inside a private network namespace, so nothing the program does can reach the network.
set -euo pipefail
cd "$(dirname "$0")/.."
scale=${1:-1}
out=$(realpath -m "${2:-docs/main-window.png}")
program=$PWD/build/app/DalvoConfig
[ -x "$program" ] || { echo "build the program first: ./dev.sh build" >&2; exit 1; }
command -v import >/dev/null || { echo "needs imagemagick and xvfb: apt-get install imagemagick xvfb xauth" >&2; exit 1; }

mkdir -p "$(dirname "$out")"
width=$((900 * scale)); height=$((640 * scale))
tests/netns-run.sh xvfb-run -a -s "-screen 0 ${width}x${height}x24" bash -c '
  QT_SCALE_FACTOR='"$scale"' "'"$program"'" & pid=$!
  sleep 3
  import -window "Wifi Config V1.3" "'"$out"'"
  kill $pid'
echo "$out"
