#!/usr/bin/env bash
# The long soak: seeded random runs of zem, built with AddressSanitizer and
# UndefinedBehaviorSanitizer, in pseudo-terminals, many side by side: hostile
# directory files, random keys, pastes, malformed escape sequences, window
# resizes, ends through QQQ, Ctrl-C, hang-ups and signals. Prints runs, keys
# sent, bytes read and seconds; exits 1 when a run failed.
#
#   scripts/soak.sh [--runs N] [--seed N] [--jobs N] [--light] [--keep-failures DIR]
#                   [--bound-seconds N] [--binary PATH] [--quiet]
#
# Defaults: 10000 runs, a random seed (printed), one job per core, the build
# in build-sanitize (ZEM_SOAK_BUILD names another). A failed run prints its
# seed; --seed SEED --runs 1 repeats it alone (add --light for a failure of
# the test command's bounded soak on a sanitizer build).
set -euo pipefail
cd "$(dirname "$0")/.."

# The sanitizer build of the test command (its preset), or the build ZEM_SOAK_BUILD names as it is.
build=${ZEM_SOAK_BUILD:-build-sanitize}
[ -n "${ZEM_SOAK_BUILD:-}" ] || cmake --preset sanitize >/dev/null
cmake --build "$build" -j "$(nproc)" --target zem zem_soak >/dev/null

defaults=(--runs 10000 --binary "$build/zem")
# Later options win: whatever is given overrides the defaults.
exec "$build/tests/soak/zem_soak" "${defaults[@]}" "$@"
