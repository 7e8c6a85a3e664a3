#!/usr/bin/env bash
# Builds zem and the benchmarks that hold it against its peers (grep, cat,
# ripgrep, a bare read() loop) and runs them all: one plain-text table of
# figure, zem, peer, ratio (zem/peer), target. Medians and ratios come from
# one run on this machine. The first run makes a directory of 10^7 records
# (780 MB) in the build tree.
#
#   scripts/bench.sh [path/to/zem]    (default: build/zem of this tree)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
benches=(listing_bench batch_bench startup_bench keystroke_bench peer_bench)

# ripgrep is a peer of the benchmarks only: installed here, not by the tests.
if ! command -v rg >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q ripgrep
  else
    echo "ripgrep is missing. Install it with:"
    echo "  sudo apt-get install -y ripgrep"
    exit 1
  fi
fi

# Every time: start.sh configures the same build/ without the benchmarks.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_BENCHMARKS=ON >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target zem bare_read "${benches[@]}" >/dev/null

# Each benchmark prints the table's header; keep the first.
for bench in "${benches[@]}"; do
  "$root/build/bench/$bench" "$@"
done | awk 'NR == 1 || $1 != "figure" { print; fflush() }'
