#!/usr/bin/env bash
# Checks in a real xterm (under Xvfb) that honours resize requests that the
# program grows an 80 x 25 window to 50 rows and gives it its first size back
# at the end. Needs the packages xterm and xvfb; not part of the test command.
#
#   scripts/xterm_check.sh [path/to/zem]      (default: build/zem)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
zem=$(realpath -m "${1:-$root/build/zem}")
[ -x "$zem" ] || { echo "xterm_check: no program at $zem (build it: cmake --build build --target zem)"; exit 2; }
for tool in xterm Xvfb; do
  command -v "$tool" >/dev/null || { echo "xterm_check: $tool is missing (sudo apt-get install xterm xvfb)"; exit 2; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zem-xterm.XXXXXX")
display=":$((RANDOM % 400 + 100))"
Xvfb "$display" -screen 0 1920x1600x24 >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$scratch"' EXIT
sleep 1

cat > "$scratch/run.sh" <<SCRIPT
#!/bin/sh
stty size < /dev/tty > "$scratch/before"
cd "$root/data"
(sleep 1.5; stty size < /dev/tty > "$scratch/during"; printf 'QQQ\n') | ZEM_DAT=zem.dat "$zem" > /dev/tty 2> "$scratch/stderr"
echo \$? > "$scratch/status"
sleep 0.5
stty size < /dev/tty > "$scratch/after"
SCRIPT
chmod +x "$scratch/run.sh"
DISPLAY="$display" timeout 30 xterm -xrm 'XTerm*allowWindowOps: true' -geometry 80x25 -e "$scratch/run.sh"

before=$(cat "$scratch/before") during=$(cat "$scratch/during") after=$(cat "$scratch/after")
echo "xterm size before: $before, while running: $during, after QQQ: $after; exit status $(cat "$scratch/status")"
[ "$before" = "25 80" ] && [ "$during" = "50 80" ] && [ "$after" = "25 80" ] || { echo "xterm_check FAILED"; exit 1; }
echo "xterm_check passed"
