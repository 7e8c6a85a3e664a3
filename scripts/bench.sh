#!/usr/bin/env bash
# Builds zem and the benchmarks that hold it against its peers (grep, cat) and
# runs them all: one plain-text table of figure, zem, peer, ratio (zem/peer),
# target. Medians and ratios come from one run on this machine.
#
#   scripts/bench.sh [path/to/zem]    (default: build/zem of this tree)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
benches=(listing_bench batch_bench startup_bench keystroke_bench)

# Every time: start.sh configures the same build/ without the benchmarks.
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_BENCHMARKS=ON >/dev/null
cmake --build "$root/build" -j "$(nproc)" --target zem "${benches[@]}" >/dev/null

# Each benchmark prints the table's header; keep the first.
for bench in "${benches[@]}"; do
  "$root/build/bench/$bench" "$@"
done | awk 'NR == 1 || $1 != "figure" { print; fflush() }'
