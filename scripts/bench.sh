#!/usr/bin/env bash
# Builds zem and the benchmarks that hold it against its peers (grep, cat,
# ripgrep, a bare read() loop) and runs them all: one plain-text table of
# figure, zem, peer, ratio (zem/peer), target. Medians and ratios come from
# one run on this machine. The first run makes a directory of 10^7 records
# (780 MB) in build-bench/.
#
#   scripts/bench.sh [path/to/zem]    (default: build-bench/zem of this tree)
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

# A build of its own (the bench preset): the program and the benchmarks.
(cd "$root" && cmake --preset bench >/dev/null && cmake --build --preset bench -j "$(nproc)" --target zem bare_read "${benches[@]}" >/dev/null)

# Each benchmark prints the table's header; keep the first.
for bench in "${benches[@]}"; do
  "$root/build-bench/bench/$bench" "$@"
done | awk 'NR == 1 || $1 != "figure" { print; fflush() }'
