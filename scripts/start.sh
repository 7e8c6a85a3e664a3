#!/usr/bin/env bash
# Builds ZEM Finder and starts it on the bundled sample directory (data/zem.dat),
# printing into data/printout.txt unless ZEM_LPT1 names a printer.
# Arguments are passed on to the program, e.g. scripts/start.sh /25
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v make >/dev/null || missing+=(make)
# terminfo's header and library, which the build needs.
dpkg-query -W -f='${Status}' libncurses-dev 2>/dev/null | grep -q "install ok installed" || missing+=(libncurses-dev)
if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y --no-install-recommends ${missing[*]}"
    exit 1
  fi
fi

# A quiet configure (its errors still show), then the build's own progress,
# so that a first build on a slow machine does not look hung.
echo "Configuring the build in build/ ..."
cmake --preset default >/dev/null
echo "Building build/zem ..."
cmake --build --preset default -j "$(nproc)"
cd data
# Y at "Print? Y/N" works on the first try: with no printer named, the
# listing goes into a file beside the sample.
if [ -z "${ZEM_LPT1:-}" ]; then
  export ZEM_LPT1="file:$PWD/printout.txt"
  echo "Printing goes to data/printout.txt (set ZEM_LPT1 to print elsewhere, see README.md)."
fi
# The sample, whatever ZEM_DAT the caller has set.
ZEM_DAT=zem.dat exec ../build/zem "$@"
