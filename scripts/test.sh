#!/usr/bin/env bash
# Installs what is missing, builds warning-free (warnings are errors here),
# runs every test; builds the whole tree in Release with g++ and clang++;
# configures without the test packages; runs the tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer; then the fuzz targets for a
# few seconds each (scripts/fuzz.sh runs them longer); then builds and checks
# the Debian package.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake make g++ clang libclang-rt-14-dev pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          libvterm-dev libcups2-dev libncurses-dev cups cups-client dpkg-dev lintian man-db mandoc python3 tmux screen)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
  else
    echo "Missing packages. Install them with:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
fi

jobs=$(nproc)

echo "== build and test"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEM_TESTS=ON -DZEM_BENCHMARKS=ON -DZEM_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# A packager builds Release (-O3), where compilers warn of more than at -O2.
# Built only; a few of their tests show that the binaries run.
for build in gcc:g++ clang:clang++; do
  dir=build-release-${build%%:*} compiler=${build#*:}
  echo "== Release build with $compiler"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler" -DZEM_TESTS=ON \
    -DZEM_BENCHMARKS=ON -DZEM_WERROR=ON
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -R '^(LineEntry|KeyDecoder)\.'
done

echo "== configure without GoogleTest, libvterm and Google Benchmark"
# The program alone still configures, and says what it leaves out.
rm -rf build-no-test-packages
log=$(PKG_CONFIG_PATH= PKG_CONFIG_LIBDIR=/nonexistent cmake -S . -B build-no-test-packages \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON 2>&1) || { echo "$log"; exit 1; }
grep -q '^Tests: off' <<<"$log" && grep -q '^Benchmarks: off' <<<"$log" ||
  { echo "$log"; echo "no message that tests and benchmarks are off"; exit 1; }

echo "== build and test with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DZEM_SANITIZE=ON -DZEM_TESTS=ON -DZEM_BENCHMARKS=OFF \
  -DZEM_WERROR=ON
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"

if [ -n "$(ls fuzz/*.cpp 2>/dev/null)" ]; then
  echo "== fuzz targets"
  # From the tree's seeds on a scratch corpus; any crash or report fails the command.
  bash scripts/fuzz.sh --seconds "${ZEM_FUZZ_SECONDS:-5}" --jobs "$jobs" --work build-fuzz/quick --fresh
fi

echo "== Debian package"
bash tests/package/check.sh build-pkg
