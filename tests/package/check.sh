#!/usr/bin/env bash
# Builds the Debian package from a Release build and checks it: the files it
# installs and their places, its control fields and dependencies, lintian
# (errors fail, warnings are shown), the manual pages, `cmake --install`, and
# the packaged programs against what their manual pages promise.
#
# Usage: tests/package/check.sh [BUILD_DIR]   (default: build-pkg in the source tree)
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=$(realpath -m "${1:-$source_dir/build-pkg}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zem-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "package check FAILED: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

# Debian's flags, as a Debian package build sets them: hardening, and -O2
# rather than CMake's Release -O3.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

step "Release build in $build_dir"
(cd "$source_dir" && cmake --preset package -B "$build_dir" -DZEM_SANITIZE=OFF -DZEM_FUZZ=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null)
cmake --build "$build_dir" -j "$(nproc)" >"$scratch/build.log" 2>&1 || { cat "$scratch/build.log"; fail "build"; }

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
# zem-directory is packaged when it is built (the package preset asks for it).
directory_tool=$(sed -n 's/^ZEM_DIRECTORY_TOOL:BOOL=//p' "$build_dir/CMakeCache.txt")
with_tool() { [ "$directory_tool" = ON ]; }
arch=$(dpkg --print-architecture)
deb=$build_dir/zem_${version}_${arch}.deb

step "cpack -G DEB"
rm -f "$build_dir"/zem_*.deb
(cd "$build_dir" && cpack -G DEB) >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log"; fail "cpack"; }
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$build_dir"/*.deb 2>/dev/null)"
echo "$deb"

# The files every install must hold, relative to the prefix.
expected_files() {
  {
    echo bin/zem
    echo share/man/man1/zem.1.gz
    if with_tool; then
      echo bin/zem-directory
      echo share/man/man1/zem-directory.1.gz
    fi
    echo share/doc/zem/copyright
    echo share/doc/zem/changelog.gz
    [ ! -f "$source_dir/README.md" ] || echo share/doc/zem/README.md
    [ ! -f "$source_dir/data/zem.dat" ] || echo share/zem/zem.dat
  } | sort
}
check_file_set() {  # DIR: exactly the expected files, nothing else
  diff -u <(expected_files) <(cd "$1" && find . -type f -o -type l | sed 's|^\./||' | sort) ||
    fail "files under $1 differ from the expected set (- expected, + found)"
}

step "package contents"
root=$scratch/root
dpkg-deb -x "$deb" "$root"
check_file_set "$root/usr"
dpkg-deb -c "$deb" | awk '$2 != "root/root" { bad = 1; print } END { exit bad }' ||
  fail "files not owned by root/root"
zem=$root/usr/bin/zem
zem_directory=$root/usr/bin/zem-directory
programs=("$zem")
with_tool && programs+=("$zem_directory")
for program in "${programs[@]}"; do
  name=usr/bin/$(basename "$program")
  [ -x "$program" ] || fail "$name is not executable"
  readelf -h "$program" >/dev/null 2>&1 || fail "$name is not an ELF file"
  ! readelf -S "$program" | grep -q '\.symtab' || fail "$name is not stripped"
done
man_page=$root/usr/share/man/man1/zem.1.gz
directory_man_page=$root/usr/share/man/man1/zem-directory.1.gz
gzip -t "$man_page" "$root/usr/share/doc/zem/changelog.gz" || fail "bad gzip data"
! with_tool || gzip -t "$directory_man_page" || fail "bad gzip data in zem-directory.1.gz"
grep -q '^License: MIT' "$root/usr/share/doc/zem/copyright" || fail "copyright names no MIT licence"
zcat "$root/usr/share/doc/zem/changelog.gz" | head -n 1 | grep -q "^zem ($version) " ||
  fail "the changelog's newest entry is not $version"
for file in README.md:doc/zem/README.md data/zem.dat:zem/zem.dat; do
  src=$source_dir/${file%%:*}
  [ ! -f "$src" ] || cmp -s "$src" "$root/usr/share/${file##*:}" || fail "share/${file##*:} differs from $src"
done

step "control fields"
dpkg-deb -I "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = zem ] || fail "Package is not zem"
[ "$(field Version)" = "$version" ] || fail "Version is not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is not $arch"
[ "$(field Section)" = utils ] || fail "Section is not utils"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
[ -z "$(field Homepage)" ] || fail "Homepage should be left out"
depends=$(field Depends | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//')  # package names only
needed=$(readelf -d "$zem" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
grep -qxF libc.so.6 <<<"$needed" || fail "zem does not link the C library: $needed"
for pair in libc.so.6:libc6 libstdc++.so.6:libstdc++6; do
  if grep -qxF "${pair%%:*}" <<<"$needed"; then
    grep -qxF "${pair##*:}" <<<"$depends" || fail "zem links ${pair%%:*} but Depends lacks ${pair##*:}"
  fi
done
# libcups is loaded only when a cups: printer is used: not linked, but
# depended on all the same.
! grep -q '^libcups\.' <<<"$needed" || fail "zem links libcups at start: $needed"
grep -qxF libcups2 <<<"$depends" || fail "Depends lacks libcups2: $(field Depends)"
# zem needs no geocoder; zem-directory brings libgeocoding8 along, and only it.
! grep -Eq '^lib(geocoding|phonenumber|icu)' <<<"$needed" || fail "zem links the geocoder's libraries: $needed"
if with_tool; then
  readelf -d "$zem_directory" | grep -q 'NEEDED.*\[libgeocoding\.so\.' || fail "zem-directory does not link libgeocoding"
  grep -qxF libgeocoding8 <<<"$depends" || fail "Depends lacks libgeocoding8: $(field Depends)"
else
  ! grep -qxF libgeocoding8 <<<"$depends" || fail "Depends has libgeocoding8 without zem-directory"
fi

step "lintian (errors fail, warnings are shown)"
lintian --fail-on error --display-level '>=warning' --tag-display-limit 0 "$deb" || fail "lintian reports errors"

step "manual pages"
# check_man_page PAGE TITLE TEXT SECTION...: its title line names the
# version, it renders without a warning, it has a whatis entry and the
# sections; TEXT receives it rendered.
check_man_page() {
  local page=$1 title=$2 text=$3 section warnings
  shift 3
  zcat "$page" | grep -q "^\.TH $title 1 .*\"ZEM Finder $version\"" || fail "$(basename "$page")'s title line does not name $version"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >"$text") || fail "man cannot render $(basename "$page")"
  [ -z "$warnings" ] || fail "man warns of $(basename "$page"): $warnings"
  lexgrog "$page" >/dev/null || fail "lexgrog finds no whatis entry in $(basename "$page")"
  if command -v mandoc >/dev/null; then
    mandoc -T lint -W warning "$page" || fail "mandoc lint of $(basename "$page")"
  fi
  for section in "$@"; do
    grep -qx "$section" "$text" || fail "$(basename "$page") has no $section section"
  done
}
check_man_page "$man_page" ZEM "$scratch/zem.txt" NAME SYNOPSIS DESCRIPTION OPTIONS USAGE KEYS FILES ENVIRONMENT \
  TERMINAL "BATCH USE" "EXIT STATUS" DIAGNOSTICS EXAMPLES
if with_tool; then
  check_man_page "$directory_man_page" ZEM-DIRECTORY "$scratch/zem-directory.txt" NAME SYNOPSIS DESCRIPTION COMMANDS \
    OPTIONS "EXIT STATUS" EXAMPLES
fi

step "cmake --install"
cmake --install "$build_dir" --prefix "$scratch/stage" >/dev/null
check_file_set "$scratch/stage"

step "the packaged program"
run=$scratch/run
mkdir "$run"
# Every option of the program's own help page is in the manual page's OPTIONS.
(cd "$run" && "$zem" '/?' </dev/null >help.txt) || fail "zem /? exit status $?"
options=$(sed -n 's|^\(/[^ ]*\) - .*|\1|p' "$run/help.txt")
[ -n "$options" ] || fail "the help page lists no options: $(cat "$run/help.txt")"
sed -n '/^OPTIONS$/,/^USAGE$/p' "$scratch/zem.txt" >"$scratch/options.txt"
for option in $options; do
  grep -qF -- "$option" "$scratch/options.txt" || fail "OPTIONS does not document $option"
done
output=$(cd "$run" && "$zem" /upg </dev/null) || fail "zem /upg exit status $?"
grep -qF "Not available in beta." <<<"$output" || fail "zem /upg printed: $output"
for option in --find --switch --csv; do
  grep -qF -- "$option" "$scratch/options.txt" || fail "OPTIONS does not document $option"
done
grep -qF '~/.local/share/zem/zem.dat' "$scratch/zem.txt" || fail "the manual page does not name ~/.local/share/zem/zem.dat"
# The search path, from a folder without zem.dat and a home of the test's own.
home=$scratch/home
mkdir -p "$home"
in_run() { (cd "$run" && env -u ZEM_DAT -u XDG_DATA_HOME HOME="$home" "$@"); }
# A file ZEM_DAT names that is missing ends the first search with the
# report, exit status 53 and a line that names the path and the sample.
status=0
printf '534\n' | in_run env ZEM_DAT="$run/zem.dat" "$zem" >"$run/report.txt" 2>"$run/report.err" || status=$?
[ "$status" -eq 53 ] || fail "with a missing ZEM_DAT the exit status is $status, not 53"
grep -Eq '^File not found in module ZEM      at address [0-9A-F]{4}:[0-9A-F]{4}'$'\r''?$' "$run/report.txt" ||
  fail "unexpected error report: $(cat -A "$run/report.txt")"
expected="zem: ZEM_DAT=$run/zem.dat: no such file"
[ -f "$source_dir/data/zem.dat" ] && expected+=$'\n'"zem: ZEM_DAT=$(realpath "$root")/usr/share/zem/zem.dat is the installed sample"
[ "$(cat "$run/report.err")" = "$expected" ] ||
  fail "with a missing ZEM_DAT standard error said: $(cat "$run/report.err")"
if [ -f "$source_dir/data/zem.dat" ]; then
  # Nothing in the folder or the home: the installed sample is searched.
  expected=$(grep -a '^534' "$source_dir/data/zem.dat" | tr -d '\r' | sed 's/ *$//')
  found=$(in_run "$zem" --find 534) || fail "zem --find 534 on the installed sample: exit status $?"
  [ "$found" = "$expected" ] || fail "zem --find 534 on the installed sample printed: $found"
  # A key that matches nothing: status 1 and not a byte printed, as grep.
  status=0
  in_run "$zem" --find 999 >"$run/none.txt" 2>&1 || status=$?
  [ "$status" -eq 1 ] || fail "zem --find 999 on the sample: exit status $status, not 1"
  [ ! -s "$run/none.txt" ] || fail "zem --find 999 on the sample printed: $(cat "$run/none.txt")"
fi
if with_tool; then
  "$zem_directory" --version | grep -qx "zem-directory (ZEM Finder) $version" || fail "zem-directory --version"
  "$zem_directory" --help | grep -q 'man zem-directory' || fail "zem-directory --help does not point to its manual page"
  # The README's way to a real directory: the exchanges of area code 303
  # where zem finds them, from a folder without zem.dat.
  mkdir -p "$home/.local/share/zem"
  in_run "$zem_directory" area 303 >"$home/.local/share/zem/zem.dat" || fail "zem-directory area 303: exit status $?"
  boulder='245          BOULDER, CO                                        BOULDER'
  found=$(in_run "$zem" --find BOU) || fail "zem --find BOU in ~/.local/share/zem/zem.dat: exit status $?"
  grep -qxF "$boulder" <<<"$found" || fail "zem --find BOU printed: $found"
  found=$(in_run env ZEM_DAT="$home/.local/share/zem/zem.dat" "$zem" --find BOU) || fail "ZEM_DAT=f zem --find BOU: exit status $?"
  grep -qxF "$boulder" <<<"$found" || fail "ZEM_DAT=f zem --find BOU printed: $found"
  printf '245\nN\nQQQ\n' | in_run "$zem" >"$run/home.txt" || fail "zem with ~/.local/share/zem/zem.dat: exit status $?"
  grep -aqxF "$boulder" <(sed 's/ *$//' "$run/home.txt") || fail "zem did not list 245 of ~/.local/share/zem/zem.dat"
  in_run "$zem_directory" check "$home/.local/share/zem/zem.dat" | tail -n 1 | grep -q 'every record can be searched$' ||
    fail "zem-directory check of the area's file"
fi
# A cups: printer loads libcups when it is used: with no scheduler there,
# the answer Y ends the program with "Device unavailable" and a line that
# only libcups could have given.
printf '534  5ESS    SPRINGFIELD MAIN   1 MAIN ST                        SPRINGFIELD \r\n' >"$run/zem.dat"
status=0
printf '534\nY\n' | (cd "$run" && ZEM_LPT1=cups:office CUPS_SERVER="$scratch/no-such.sock" "$zem" >print.txt \
  2>print.err) || status=$?
[ "$status" -eq 68 ] || fail "printing to a queue with no scheduler: exit status $status, not 68"
[ "$(cat "$run/print.err")" = "zem: ZEM_LPT1=cups:office: no scheduler at $scratch/no-such.sock" ] ||
  fail "printing to a queue with no scheduler said: $(cat "$run/print.err")"

[ "$("$zem" --version </dev/null)" = "zem (ZEM Finder) $version" ] || fail "zem --version printed: $("$zem" --version)"
"$zem" --help </dev/null | grep -q 'See man zem' || fail "zem --help does not point to the manual page"
# The sample, named by ZEM_DAT as the manual page says, from another folder
# (whose own zem.dat, the one above, is not read).
if [ -f "$source_dir/data/zem.dat" ]; then
  sample=$root/usr/share/zem/zem.dat
  zcat "$man_page" | grep -q 'ZEM_DAT=/usr/share/zem/zem.dat' || fail "the manual page does not show ZEM_DAT with the sample"
  printf '534\nN\nQQQ\n' >"$run/keys.txt"
  (cd "$run" && ZEM_DAT="$sample" "$zem" <keys.txt >sample.txt) || fail "the sample search: exit status $?"
  expected=$(grep -a '^534' "$sample" | tr -d '\r' | sed 's/ *$//')
  [ -n "$expected" ] || fail "the sample has no record with prefix 534"
  found=$(grep -a '^534' "$run/sample.txt" | sed 's/ *$//')
  [ "$found" = "$expected" ] || fail "the sample search listed: $found"
fi

echo "package check passed: $(basename "$deb")"
