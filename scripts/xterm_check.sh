#!/usr/bin/env bash
# The check before a release, in real X terminals under Xvfb (not part of the
# test command). Each terminal found (xterm with its defaults, with
# allowWindowOps, black on white with a steady underline cursor, and that
# with allowWindowOps; urxvt, mlterm, xfce4-terminal, konsole, kitty,
# alacritty, and tmux and GNU screen inside xterm) is started at 80 x 24 and
# at 80 x 50 with its default TERM. Its shell prints 40 lines ("before zem:
# line N"), then the program runs on the sample directory to one end, typed
# with real key events:
#
#   quit    a listing, a review page (PgUp), then QQQ
#   break   Ctrl-C at the prompt, then a key at "Hit any key to return to system"
#   error   a search with ZEM_DAT naming a missing file, then a key
#   term    SIGTERM sent from outside while the prompt waits
#   rows50  /50, then as quit (the one run that may ask for more rows; on a
#           terminal that cannot give them it ends with error 5, then a key)
#
# After the end the shell prints its own line and the terminal's scrollback is
# read back: xterm's print-everything and urxvt's Shift-Print write it to a
# file. A screenshot is kept of every step (DIR: build/xterm-check):
#
#   DIR/<terminal>-<size>-<end>/0-before.png 1-main.png 2-*.png 4-end.png
#                               5-scrollback.png (after Shift-PgUp)
#   DIR/<terminal>-<size>-<end>/sizes        (each size the terminal had, in order)
#   DIR/<terminal>-<size>-<end>/scrollback.txt (the print-out, where there is one)
#
# A run fails when the program does not end with the status that end has
# (0, 0, 53, 143; 0 or 5 for rows50), when the window changes size at all
# (under rows50 on fewer than 50 rows it may grow, only in rows, and must end
# at its first size), when the bottom row's last columns are not on the
# terminal's own background after the end (as before the start), when the
# cursor blinks after the end but did not before (or the other way), or when
# the print-out of the scrollback does not hold every "before zem" line
# exactly once and in order. The screenshots are for a person to look at: colours, no
# ? for line drawing, nothing painted past the grid, the report and its
# explanation readable, the shell's line and all below it on the terminal's
# background, the user's own cursor (an underline stays an underline), no
# stray glyph (konsole), and Shift-PgUp showing the lines from before.
#
#   scripts/xterm_check.sh [--display 1366x768] [--out DIR] [--only "xterm urxvt ..."]
#                          [--ends "quit break error term rows50"] [path/to/zem]
#
# The display is 1366 x 768 by default; on a smaller one (--display 1024x480)
# xterm with allowWindowOps grows only as far as the display allows, so rows50
# ends with error 5 there (without a window manager the other terminals grow
# past the display's edge, and a window taller than the display gets no
# background verdict). Needs xvfb, xdotool and imagemagick, and the terminals
# to check (those missing are named and left out):
#   sudo apt-get install xvfb xdotool imagemagick xterm rxvt-unicode mlterm xfce4-terminal konsole tmux screen
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
display_size=1366x768
out="$root/build/xterm-check"
zem="$root/build/zem"
only="xterm xterm-allowWindowOps xterm-white xterm-white-allowWindowOps urxvt mlterm xfce4-terminal konsole kitty alacritty tmux-in-xterm screen-in-xterm"
ends="quit break error term rows50"
before_lines=40
while (($#)); do
  case "$1" in
    --display) display_size=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --ends) ends=$2; shift 2 ;;
    *) zem=$1; shift ;;
  esac
done
zem=$(realpath -m "$zem") out=$(realpath -m "$out")
[ -x "$zem" ] || { echo "xterm_check: no program at $zem (build it: cmake --build build --target zem)"; exit 2; }
for tool in Xvfb xdotool import convert; do
  command -v "$tool" >/dev/null || { echo "xterm_check: $tool is missing (sudo apt-get install xvfb xdotool imagemagick)"; exit 2; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zem-xterm.XXXXXX")
display=":$((RANDOM % 400 + 100))"
Xvfb "$display" -screen 0 "${display_size}x24" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
terminal="" shell="" window=""
trap 'kill $terminal $shell $xvfb 2>/dev/null; rm -rf "$scratch"' EXIT
export DISPLAY=$display
sleep 1
mkdir -p "$out"

# Runs in the terminal: the lines from before, then (once told to go) the
# sizes while the program runs, then the shell's own line after it, left on
# the screen for the last screenshots.
cat > "$scratch/run.sh" <<'SCRIPT'
#!/bin/sh
dir=$1 lines=$2 zem=$3 data=$4 dat=$5 option=$6
echo $$ > "$dir/shell"
n=0
while [ $n -lt "$lines" ]; do n=$((n + 1)); echo "before zem: line $n"; done
: > "$dir/ready"
while [ ! -e "$dir/go" ]; do sleep 0.1; done
stty size > "$dir/sizes"
( while sleep 0.2; do stty size < /dev/tty >> "$dir/sizes" 2>/dev/null || exit 0; done ) &
sampler=$!
# shellcheck disable=SC2016,SC2086
cd "$data" && ZEM_DAT=$dat sh -c 'echo $$ > "$0"; exec "$@"' "$dir/pid" "$zem" $option
status=$?
sleep 0.5
kill $sampler
stty size >> "$dir/sizes"
echo "[exit $status] the shell's line, on its own background"
echo $status > "$dir/status"
exec sleep 600
SCRIPT
chmod +x "$scratch/run.sh"

# The terminals: NAME at COLUMNS x ROWS running the rest of the arguments,
# with the files of the run in DIR. Sets `command`, and `print_key` where the
# terminal can print its scrollback (and its screen) into DIR/scrollback.txt.
terminal_command() {
  local name=$1 columns=$2 rows=$3 print=$4/scrollback.txt
  shift 4
  local geometry=${columns}x${rows}+0+0
  local xterm=(xterm -geometry "$geometry"
    -xrm "XTerm*printerCommand: cat > $print"
    -xrm 'XTerm*VT100.translations: #override Ctrl Shift <Key>P: print-everything(noAttrs)')
  local white=(-fg black -bg white -xrm 'XTerm*cursorUnderLine: true' -xrm 'XTerm*cursorBlink: false')
  local window_ops=(-xrm 'XTerm*allowWindowOps: true')
  print_key=""
  case "$name" in
    xterm) command=("${xterm[@]}" -e "$@") print_key=ctrl+shift+p ;;
    xterm-allowWindowOps) command=("${xterm[@]}" "${window_ops[@]}" -e "$@") print_key=ctrl+shift+p ;;
    xterm-white) command=("${xterm[@]}" "${white[@]}" -e "$@") print_key=ctrl+shift+p ;;
    xterm-white-allowWindowOps) command=("${xterm[@]}" "${white[@]}" "${window_ops[@]}" -e "$@") print_key=ctrl+shift+p ;;
    urxvt) command=(urxvt -geometry "$geometry" -print-pipe "cat > $print" -e "$@") print_key=shift+Print ;;
    mlterm) command=(mlterm --geometry "$geometry" -e "$@") ;;
    xfce4-terminal) command=(xfce4-terminal --disable-server --geometry "$geometry" -x "$@") ;;
    konsole) # in a home of its own: konsole keeps the last window's size there
      command=(env "HOME=$4/home" konsole --nofork
        -p "TerminalColumns=$columns" -p "TerminalRows=$rows" -e "$@") ;;
    kitty) command=(kitty -o "initial_window_width=${columns}c" -o "initial_window_height=${rows}c" -o remember_window_size=no "$@") ;;
    alacritty) command=(alacritty -o "window.dimensions.columns=$columns" -o "window.dimensions.lines=$rows" -e "$@") ;;
    tmux-in-xterm) command=(xterm -geometry "$geometry" -e tmux -S "$scratch/tmux" -f /dev/null new-session "$@") ;;
    screen-in-xterm) command=(xterm -geometry "$geometry" -e screen -c /dev/null "$@") ;;
  esac
}
needs() {
  case "$1" in
    xterm-*) echo xterm ;;
    tmux-in-xterm) echo "xterm tmux" ;;
    screen-in-xterm) echo "xterm screen" ;;
    *) echo "$1" ;;
  esac
}

shot() { import -window root "$1"; }
keys() {
  # Real key events (XTEST) to the terminal, the pointer on it.
  xdotool mousemove 200 150
  xdotool "$@"
}
wait_for() { # FILE SECONDS
  local tenths=$(($2 * 10))
  while [ ! -e "$1" ] && ((tenths-- > 0)); do sleep 0.1; done
  [ -e "$1" ]
}
# The terminal's window, given the keyboard focus (without a window manager
# a window that appears under the pointer may not get it).
focus_window() {
  window=$(xdotool search --onlyvisible --pid "$terminal" 2>/dev/null | head -n 1 || true)
  if [ -n "$window" ]; then xdotool windowfocus "$window" 2>/dev/null || true; fi
}
# The colour of the bottom row near its right end in screenshot SHOT of the
# terminal's window (ROWS tall), or nothing when that row is off the display.
bottom_colour() { # SHOT ROWS
  local x y geometry X Y WIDTH HEIGHT
  [ -n "$window" ] || return 0
  geometry=$(xdotool getwindowgeometry --shell "$window" 2>/dev/null) || return 0
  eval "$(grep -E '^(X|Y|WIDTH|HEIGHT)=' <<<"$geometry")"
  x=$((X + WIDTH * 9 / 10)) y=$((Y + HEIGHT - HEIGHT / (2 * $2)))
  ((y < ${display_size#*x})) || return 0
  convert "$1" -format "%[hex:p{$x,$y}]" info: || true
}
# The numbers on standard input as runs: "1-15 16-40 38-40".
ranges() {
  awk 'NR == 1 || $1 != last + 1 {if (NR > 1) printf "%s-%s ", first, last; first = $1}
       {last = $1} END {if (NR) printf "%s-%s\n", first, last}'
}
# Whether the display changes within 0.7 s when nothing is written: a
# blinking cursor.
blinks() {
  local i
  import -window root "$scratch/still-0.png"
  for i in 1 2; do
    sleep 0.35
    import -window root "$scratch/still-$i.png"
    compare -metric AE "$scratch/still-0.png" "$scratch/still-$i.png" null: 2>/dev/null || return 0
  done
  return 1
}
sizes_of() { uniq "$1" | awk '{print $2 "x" $1}'; }

# Drives the program in the terminal to END, with a screenshot of each step.
drive() { # END DIR
  local end=$1 dir=$2
  case "$end" in
    quit | rows50)
      if [ "$end" = rows50 ] && [ "$(tail -n 1 "$dir/sizes" | cut -d ' ' -f 1)" -lt 50 ]; then
        shot "$dir/2-report.png"
        keys key space
        return
      fi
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
      ;;
    break)
      keys key ctrl+c
      sleep 1
      shot "$dir/2-break.png"
      keys key space
      ;;
    error)
      keys type --delay 80 "5XX"
      keys key Return
      sleep 1.5
      shot "$dir/2-report.png"
      keys key space
      ;;
    term) if [ -e "$dir/pid" ]; then kill -TERM "$(cat "$dir/pid")" 2>/dev/null || true; fi ;;
  esac
}

# The verdict on the run in DIR: "ok" or what went wrong.
judge() { # END DIR BEFORE-COLOUR END-COLOUR BEFORE-CURSOR END-CURSOR
  local end=$1 dir=$2 before=$3 after=$4 problems=() first last expected found
  first=$(head -n 1 "$dir/sizes" 2>/dev/null || true)
  last=$(tail -n 1 "$dir/sizes" 2>/dev/null || true)
  if [ ! -e "$dir/pid" ] || [ -z "$first" ]; then
    echo "FAILED: the program did not run"
    return
  fi
  # The status: 5 when /50 found the rows lacking (it never had 50).
  expected=0
  case "$end" in
    error) expected=53 ;;
    term) expected=143 ;;
    rows50) awk '$1 >= 50 {found = 1} END {exit !found}' "$dir/sizes" || expected=5 ;;
  esac
  found=$(cat "$dir/status" 2>/dev/null || echo "none (no end)")
  [ "$found" = "$expected" ] || problems+=("exit $found, not $expected")
  # The size: kept, but for rows50 growing in rows alone from fewer than 50.
  if [ "$end" = rows50 ] && [ "${first% *}" -lt 50 ]; then
    awk -v columns="${first#* }" '$2 != columns {exit 1}' "$dir/sizes" || problems+=("its width changed")
  elif [ "$(sort -u "$dir/sizes" | wc -l)" != 1 ]; then
    problems+=("the window changed size")
  fi
  [ "$first" = "$last" ] ||
    problems+=("ended at $(sizes_of <(echo "$last")), started at $(sizes_of <(echo "$first"))")
  if [ -n "$before" ] && [ -n "$after" ] && [ "$before" != "$after" ]; then
    problems+=("bottom row #$after, not the background #$before")
  fi
  if [ "$5" != "$6" ]; then
    problems+=("the cursor is $6 after the end, $5 before")
  fi
  if [ -e "$dir/scrollback.txt" ]; then
    found=$(grep -o 'before zem: line [0-9]*' "$dir/scrollback.txt" | awk '{print $4}' | ranges || true)
    [ "$found" = "1-$before_lines" ] ||
      problems+=("scrollback holds \"before zem\" lines ${found:-none}, not 1-$before_lines")
  fi
  if ((${#problems[@]})); then
    found=$(printf '; %s' "${problems[@]}")
    echo "FAILED: ${found#; }"
  else
    echo ok
  fi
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
    for end in $ends; do
      dir="$out/$name-$size-$end"
      rm -rf "$dir" && mkdir -p "$dir"
      dat=zem.dat option=""
      [ "$end" = error ] && dat=missing.dat
      [ "$end" = rows50 ] && option=/50
      terminal_command "$name" "$columns" "$rows" "$dir" \
        "$scratch/run.sh" "$dir" "$before_lines" "$zem" "$root/data" "$dat" "$option"
      "${command[@]}" >"$dir/terminal.log" 2>&1 &
      terminal=$!
      before="" after="" cursor_before="" cursor_after=""
      if wait_for "$dir/ready" 10; then
        shell=$(cat "$dir/shell")
        sleep 1 # a window can still be taking its first size
        focus_window
        shot "$dir/0-before.png"
        before=$(bottom_colour "$dir/0-before.png" "$rows")
        cursor_before=steady && blinks && cursor_before=blinking
        touch "$dir/go"
        wait_for "$dir/pid" 5 && sleep 2.5
        shot "$dir/1-main.png"
        drive "$end" "$dir"
        wait_for "$dir/status" 25 && sleep 1
        shot "$dir/4-end.png"
        after=$(bottom_colour "$dir/4-end.png" "$rows")
        cursor_after=steady && blinks && cursor_after=blinking
        if [ -n "$print_key" ]; then
          keys key "$print_key"
          sleep 1
        fi
        keys key shift+Prior
        sleep 1
        shot "$dir/5-scrollback.png"
      fi
      kill "$terminal" 2>/dev/null || true
      wait "$terminal" 2>/dev/null || true
      if [ -n "$shell" ]; then kill "$shell" 2>/dev/null || true; fi
      if [ "$name" = tmux-in-xterm ]; then tmux -S "$scratch/tmux" kill-server 2>/dev/null || true; fi
      terminal="" shell="" window=""
      sleep 0.3 # the print-out's pipe drains

      verdict=$(judge "$end" "$dir" "$before" "$after" "$cursor_before" "$cursor_after")
      [ "$verdict" = ok ] || failed=1
      ran+=("$name-$size-$end")
      printf '%-27s %-5s %-6s sizes %-19s %s\n' "$name" "$size" "$end" \
        "$(sizes_of "$dir/sizes" 2>/dev/null | paste -sd ' ' -)" "$verdict"
    done
  done
done

echo "screenshots in $out"
((${#missing[@]})) && echo "not installed, left out: ${missing[*]}"
((${#ran[@]})) || { echo "xterm_check: no terminal to check"; exit 2; }
((failed == 0)) || { echo "xterm_check FAILED"; exit 1; }
echo "xterm_check passed"
