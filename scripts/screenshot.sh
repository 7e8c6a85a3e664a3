#!/usr/bin/env bash
# Takes doc/screenshot.png: ZEM Finder in a real xterm under Xvfb, after a
# wildcard search on the sample directory. Needs xvfb xterm xdotool imagemagick.
set -euo pipefail
cd "$(dirname "$0")/.."
display=:77
Xvfb "$display" -screen 0 1400x1100x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null' EXIT
sleep 1
export DISPLAY=$display
(cd data && xterm -xrm 'XTerm*allowSendEvents: true' -fa 'DejaVu Sans Mono' -fs 11 -geometry 80x50+0+0 \
   -bg black -fg gray -e env COLORTERM=truecolor LANG=C.UTF-8 ../build/zem) &
sleep 1.5
window=$(xdotool search --class xterm | head -n 1)
xdotool type --window "$window" --delay 60 "53X"
xdotool key --window "$window" Return
sleep 1
import -window "$window" doc/screenshot.png
xdotool type --window "$window" "n"
xdotool key --window "$window" Return
