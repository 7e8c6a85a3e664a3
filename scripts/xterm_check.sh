#!/usr/bin/env bash
# The check before a release, in real X terminals under Xvfb (not part of the
# test command): in each terminal found (xterm with its defaults, xterm with
# allowWindowOps, urxvt, mlterm, xfce4-terminal, konsole, kitty, alacritty,
# and tmux and GNU screen inside xterm), each started at 80 x 24 and at
# 80 x 50 with its default TERM, the program runs on the sample directory
# through the main screen, a listing, a review page (PgUp) and the end (QQQ),
# typed with real key events. A screenshot is kept of every step, and the
# terminal's size before, during and after the run (DIR: build/xterm-check):
#
#   DIR/<terminal>-<size>/1-main.png 2-listing.png 3-review.png 4-end.png
#   DIR/<terminal>-<size>/sizes      (each size the terminal had, in order)
#
# A run fails when the terminal does not end at its first size, or runs at a
# size the program has no use for (more rows than 25 or 43 but short of the
# next mode: a window that grew for nothing). The screenshots are for a
# person to look at: colours, no ? for line drawing, nothing painted past the
# grid, the shell's prompt on its own background with its own cursor.
#
#   scripts/xterm_check.sh [--display 1366x768] [--out DIR] [--only "xterm urxvt ..."] [path/to/zem]
#
# The display is 1366 x 768 by default. On a smaller one (--display 1024x480)
# xterm grows only as far as the display allows and must then end up exactly
# 25 or 43 rows tall (without a window manager the other terminals grow past
# the display's edge). Needs xvfb, xdotool and imagemagick, and the
# terminals to check (those missing are named and left out):
#   sudo apt-get install xvfb xdotool imagemagick xterm rxvt-unicode mlterm xfce4-terminal tmux screen
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
display_size=1366x768
out="$root/build/xterm-check"
zem="$root/build/zem"
only="xterm xterm-allowWindowOps urxvt mlterm xfce4-terminal konsole kitty alacritty tmux-in-xterm screen-in-xterm"
while (($#)); do
  case "$1" in
    --display) display_size=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    *) zem=$1; shift ;;
  esac
done
zem=$(realpath -m "$zem")
[ -x "$zem" ] || { echo "xterm_check: no program at $zem (build it: cmake --build build --target zem)"; exit 2; }
for tool in Xvfb xdotool import; do
  command -v "$tool" >/dev/null || { echo "xterm_check: $tool is missing (sudo apt-get install xvfb xdotool imagemagick)"; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zem-xterm.XXXXXX")
display=":$((RANDOM % 400 + 100))"
Xvfb "$display" -screen 0 "${display_size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$scratch"' EXIT
export DISPLAY=$display
sleep 1
mkdir -p "$out"

# Runs in the terminal: the sizes while the program runs, then the shell's
# own line after it, left on the screen for the last screenshot.
cat > "$scratch/run.sh" <<'SCRIPT'
#!/bin/sh
sizes=$1 zem=$2 data=$3
sleep 0.5  # a window can still be taking its first size
stty size > "$sizes"
( while sleep 0.2; do stty size < /dev/tty >> "$sizes" 2>/dev/null || exit 0; done ) &
sampler=$!
cd "$data" && ZEM_DAT=zem.dat "$zem"
status=$?
sleep 0.5
kill $sampler 2>/dev/null
stty size >> "$sizes"
echo "[exit $status] the shell's line, on its own background"
sleep 600
SCRIPT
chmod +x "$scratch/run.sh"

# name: the terminal's command, with COLUMNS and ROWS for its size and RUN for
# the command to run in it.
terminal_command() {
  local name=$1 columns=$2 rows=$3 run=$4
  case "$name" in
    xterm) echo "xterm -geometry ${columns}x${rows}+0+0 -e $run" ;;
    xterm-allowWindowOps) echo "xterm -xrm XTerm*allowWindowOps:true -geometry ${columns}x${rows}+0+0 -e $run" ;;
    urxvt) echo "urxvt -geometry ${columns}x${rows}+0+0 -e $run" ;;
    mlterm) echo "mlterm --geometry ${columns}x${rows}+0+0 -e $run" ;;
    xfce4-terminal) echo "xfce4-terminal --disable-server --geometry ${columns}x${rows}+0+0 -x $run" ;;
    konsole) echo "konsole --nofork -p TerminalColumns=$columns -p TerminalRows=$rows -e $run" ;;
    kitty) echo "kitty -o initial_window_width=${columns}c -o initial_window_height=${rows}c -o remember_window_size=no $run" ;;
    alacritty) echo "alacritty -o window.dimensions.columns=$columns -o window.dimensions.lines=$rows -e $run" ;;
    tmux-in-xterm) echo "xterm -geometry ${columns}x${rows}+0+0 -e tmux -L zem-check -f /dev/null new-session $run" ;;
    screen-in-xterm) echo "xterm -geometry ${columns}x${rows}+0+0 -e screen -c /dev/null $run" ;;
  esac
}
needs() {
  case "$1" in
    xterm-allowWindowOps) echo xterm ;;
    tmux-in-xterm) echo "xterm tmux" ;;
    screen-in-xterm) echo "xterm screen" ;;
    *) echo "$1" ;;
  esac
}

shot() { import -window root "$1"; }
keys() {
  # Real key events (XTEST) to the window under the pointer.
  xdotool mousemove 40 40
  xdotool "$@"
}

failed=0 ran=() missing=()
for name in $only; do
  absent=""
  for tool in $(needs "$name"); do command -v "$tool" >/dev/null || absent="$tool"; done
  if [ -n "$absent" ]; then
    missing+=("$name")
    continue
  fi
  for size in 80x24 80x50; do
    columns=${size%x*} rows=${size#*x}
    dir="$out/$name-$size"
    rm -rf "$dir" && mkdir -p "$dir"
    run="$scratch/run.sh $dir/sizes $zem $root/data"
    # shellcheck disable=SC2046
    $(terminal_command "$name" "$columns" "$rows" "$run") >"$dir/terminal.log" 2>&1 &
    terminal=$!
    sleep 3
    shot "$dir/1-main.png"
    keys type --delay 80 "5XX"
    keys key Return
    sleep 2.5
    shot "$dir/2-listing.png"
    keys key Prior
    sleep 1
    shot "$dir/3-review.png"
    keys key Next
    sleep 0.5
    keys type --delay 80 "n"
    keys key Return
    sleep 1.5
    keys type --delay 80 "QQQ"
    keys key Return
    sleep 9
    shot "$dir/4-end.png"
    kill "$terminal" 2>/dev/null || true
    wait "$terminal" 2>/dev/null || true
    [ "$name" = tmux-in-xterm ] && tmux -L zem-check kill-server 2>/dev/null || true

    sizes=$(uniq "$dir/sizes" 2>/dev/null | awk '{print $2 "x" $1}' | paste -sd ' ' -)
    first=$(head -n 1 "$dir/sizes" 2>/dev/null || true) last=$(tail -n 1 "$dir/sizes" 2>/dev/null || true)
    # The size held longest while the program ran (a window passes through
    # others on its way to it).
    held=$(sed '1d;$d' "$dir/sizes" 2>/dev/null | sort | uniq -c | sort -rn | awk 'NR == 1 {print $2}')
    verdict=ok
    if [ -z "$first" ] || [ -z "$held" ]; then
      verdict="FAILED: the program did not run"
    elif [ "$first" != "$last" ]; then
      verdict="FAILED: ended at $last, started at $first"
    elif [ "$held" != "${first%% *}" ] && [ "$held" != 25 ] && [ "$held" != 43 ] && [ "$held" != 50 ]; then
      verdict="FAILED: ran at $held rows, no mode's size"
    fi
    [ "$verdict" = ok ] || failed=1
    ran+=("$name-$size")
    printf '%-30s sizes %-28s %s\n' "$name $size" "$sizes" "$verdict"
  done
done

echo "screenshots in $out"
((${#missing[@]})) && echo "not installed, left out: ${missing[*]}"
((${#ran[@]})) || { echo "xterm_check: no terminal to check"; exit 2; }
((failed == 0)) || { echo "xterm_check FAILED"; exit 1; }
echo "xterm_check passed"
