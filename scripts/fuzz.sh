#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan, any report aborts) and runs
# every one of them side by side, each on its own working corpus seeded from
# the tree's fuzz/corpus/<target>. Prints per target the inputs executed, the
# coverage, the corpus size and the findings; exits 1 when a target failed or
# found anything.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [--work DIR] [--fresh]
#
# Defaults: 600 seconds per target, one job per core, DIR build-fuzz/work.
# DIR/<target>/ is the working corpus (it grows from run to run; the tree's
# seeds are only read), DIR/findings/ keeps crash, leak and timeout inputs
# (repeat one with build-fuzz/fuzz/<target> FILE), DIR/logs/ the output.
# --fresh empties DIR first. The test command runs it with a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=600
parallel=$(nproc)
work=build-fuzz/work
fresh=no
while (($#)); do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) parallel=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --fresh) fresh=yes; shift ;;
    *) echo "usage: $0 [--seconds N] [--jobs N] [--work DIR] [--fresh]" >&2; exit 2 ;;
  esac
done

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" >/dev/null

targets=()
for binary in build-fuzz/fuzz/fuzz_*; do
  [ -x "$binary" ] && targets+=("$(basename "$binary")")
done

# Only what this script makes goes: DIR may hold other things.
if [ "$fresh" = yes ]; then
  rm -rf "$work/findings" "$work/logs"
  for name in "${targets[@]}"; do rm -rf "${work:?}/$name"; done
fi
mkdir -p "$work/findings" "$work/logs"

run_target() {
  local name=$1 log="$work/logs/$1.log"
  mkdir -p "$work/$name"
  # New inputs go to the first folder given: the working corpus, never the tree.
  local status=0
  "build-fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$work/findings/$name-" "$work/$name" "fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  # A report that did not end the run fails it all the same.
  if ((status == 0)) && grep -qE '^SUMMARY: |runtime error:|==ERROR: ' "$log"; then status=1; fi
  echo "$status" >"$work/logs/$name.status"
}

echo "fuzzing ${#targets[@]} targets for $seconds s each, $parallel at a time; working corpora in $work"
for name in "${targets[@]}"; do
  while (($(jobs -rp | wc -l) >= parallel)); do wait -n || true; done
  run_target "$name" &
done
wait

failed=0
printf '%-22s %12s %6s %7s %9s  %s\n' target execs cov corpus findings result
for name in "${targets[@]}"; do
  log="$work/logs/$name.log"
  status=$(cat "$work/logs/$name.status")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  corpus=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$last")
  findings=$(find "$work/findings" -name "$name-*" | wc -l)
  result=ok
  if ((status != 0 || findings > 0)); then result="FAILED (status $status)"; failed=1; fi
  printf '%-22s %12s %6s %7s %9s  %s\n' "$name" "${execs:-?}" "${cov:-?}" "${corpus:-?}" "$findings" "$result"
done

if ((failed)); then
  for name in "${targets[@]}"; do
    status=$(cat "$work/logs/$name.status")
    findings=$(find "$work/findings" -name "$name-*")
    ((status != 0)) || [ -n "$findings" ] || continue
    echo "== $name (status $status): the end of $work/logs/$name.log"
    tail -n 30 "$work/logs/$name.log"
    for file in $findings; do echo "repeat with: build-fuzz/fuzz/$name $file"; done
  done
  exit 1
fi
