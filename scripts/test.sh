#!/usr/bin/env bash
# Installs what is missing, checks the format, builds warning-free (warnings are errors here),
# runs every test, and the printer and soak tests again with a stand-in for
# the machine's CUPS that must get no job; builds the whole tree in Release with g++ and clang++;
# configures without the test packages; runs the tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer; then the fuzz targets for a
# few seconds each (scripts/fuzz.sh runs them longer); then builds and checks
# the Debian package. A failed step does not stop the next one; the last line
# says "N passed, M failed" over all of them, and the status is 1 when any
# failed.
set -euo pipefail
cd "$(dirname "$0")/.."

# The compilers and build tools; GoogleTest, Google Benchmark and libvterm for
# the tests and benchmarks; CUPS (a private scheduler) for the printer tests;
# libphonenumber's offline geocoder for zem-directory and its real-data
# tests; tmux and GNU screen, real terminals for the screen tests;
# clang-format for the house style; the Debian tools and manual page
# renderers for the package check.
packages=(
  cmake make g++ clang libclang-rt-14-dev pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev
  libcups2-dev libncurses-dev cups cups-client libphonenumber-dev
  tmux screen clang-format
  dpkg-dev lintian man-db mandoc python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  # Recommended packages (a print server's network daemons among them) are
  # not needed; another apt at work is waited for, not failed on.
  apt_options=(-y -q --no-install-recommends -o DPkg::Lock::Timeout=300)
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing ${#missing[@]} packages the build, the tests and the package check need" \
      "(without recommended ones): ${missing[*]}"
    if ! { apt-get update -q -o DPkg::Lock::Timeout=300 &&
           DEBIAN_FRONTEND=noninteractive apt-get install "${apt_options[@]}" "${missing[@]}"; }; then
      echo "0 passed, 1 failed"
      exit 1
    fi
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install ${apt_options[*]} ${missing[*]}"
    echo "0 passed, 1 failed"
    exit 1
  fi
fi

jobs=$(nproc)
passed=0
failed_steps=()

# step NAME COMMAND...: runs the command (a function of this script) with
# errexit on, so that its first failing command fails the step.
step() {
  local name=$1 status=0
  shift
  echo "== $name"
  set +e
  (set -e; "$@")
  status=$?
  set -e
  if ((status == 0)); then
    passed=$((passed + 1))
  else
    failed_steps+=("$name")
    echo "== $name: FAILED (status $status)"
  fi
}

# The house style (.clang-format): a source file that does not match fails.
format_check() {
  git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror
}

# Each step builds in a folder of its own, as CMakePresets.json names it.
build_and_test() {
  cmake --preset test
  cmake --build --preset test -j "$jobs"
  ctest --preset test -j "$jobs"
}

# No test prints on the printer of the machine it runs on: the printer and
# soak tests again, with a scheduler of the check's own standing in for the
# machine's, whose default queue must get no job (needs root, as the package
# installation does).
no_job_to_the_machines_printer() {
  bash tests/printer_echo/no_job_reaches_the_machine.sh "$jobs"
}

# A packager builds Release (-O3), where compilers warn of more than at -O2.
# Built only; a few of their tests show that the binaries run.
release_build() {
  local compiler=$1
  cmake --preset "release-$compiler"
  cmake --build --preset "release-$compiler" -j "$jobs"
  ctest --test-dir "build-release-$compiler" --output-on-failure -j "$jobs" -R '^(LineEntry|KeyDecoder)\.'
}

# The program alone still configures, and says what it leaves out (the
# preset hides ICU, without which libphonenumber's geocoder cannot be used).
configure_without_test_packages() {
  rm -rf build-no-test-packages
  local log
  log=$(cmake --preset no-test-packages 2>&1) || { echo "$log"; return 1; }
  grep -q '^Tests: off' <<<"$log" && grep -q '^Benchmarks: off' <<<"$log" && grep -q '^zem-directory: off' <<<"$log" ||
    { echo "$log"; echo "no message that tests, benchmarks and zem-directory are off"; return 1; }
}

sanitized_build_and_test() {
  cmake --preset sanitize
  cmake --build --preset sanitize -j "$jobs"
  ctest --preset sanitize -j "$jobs"
}

# From the tree's seeds on a scratch corpus; any crash or report fails the step.
fuzz_targets() {
  bash scripts/fuzz.sh --seconds "${ZEM_FUZZ_SECONDS:-5}" --jobs "$jobs" --work build-fuzz/quick --fresh
}

step "format" format_check
step "build and test" build_and_test
step "no test prints on the machine's printer" no_job_to_the_machines_printer
for compiler in gcc clang; do
  step "Release build with $compiler" release_build "$compiler"
done
step "configure without GoogleTest, libvterm, Google Benchmark and libphonenumber" configure_without_test_packages
step "build and test with AddressSanitizer and UndefinedBehaviorSanitizer" sanitized_build_and_test
if [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ]; then
  step "fuzz targets" fuzz_targets
fi
step "Debian package" bash tests/package/check.sh build-pkg

if ((${#failed_steps[@]})); then
  printf 'failed: %s\n' "${failed_steps[@]}"
fi
echo "$passed passed, ${#failed_steps[@]} failed"
((${#failed_steps[@]} == 0))
