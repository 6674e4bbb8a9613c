#!/usr/bin/env bash
# Checks the sources' layout against .clang-format, then builds and runs
# every test, with warnings as errors: the release build,
# the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer,
# a Clang build of the library and its tests (its effect digest compared with
# the release build's), then the Windows build (qortech64.dll, MinGW-w64)
# with the suite under Wine, its digest compared with the release build's.
# Both GCC Linux builds also run the Python binding's pytest suite. Then the
# fuzz targets are built with Clang (build-fuzz/) and each runs for
# QORTECH64_FUZZ_SECONDS (20) on the seed corpus. Each tree is a CMake
# preset (CMakePresets.json).
# QORTECH64_SKIP_WINDOWS=1 leaves the Windows stage out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

# The style check: every C and C++ source as .clang-format lays it out
# (`clang-format -i FILE` mends one).
git ls-files -z '*.c' '*.cpp' '*.h' '*.hpp' | xargs -0 clang-format --dry-run --Werror

cmake --preset release -DQORTECH64_WERROR=ON -DQORTECH64_REQUIRE_PYTHON_TESTS=ON
cmake --build --preset release -j "$jobs"
ctest --preset release -j "$jobs"

cmake --preset asan -DQORTECH64_WERROR=ON -DQORTECH64_REQUIRE_PYTHON_TESTS=ON
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

cmake --preset clang -DQORTECH64_WERROR=ON -DQORTECH64_REFERENCE_DIGEST="$PWD/build/bin/effect_digest"
cmake --build --preset clang -j "$jobs"
ctest --preset clang -j "$jobs"

cmake --preset fuzz -DQORTECH64_WERROR=ON
cmake --build --preset fuzz -j "$jobs"
bash scripts/fuzz.sh build-fuzz "${QORTECH64_FUZZ_SECONDS:-20}"

if [[ "${QORTECH64_SKIP_WINDOWS:-0}" != 1 ]]; then
  bash scripts/deps.sh windows
  cmake --preset windows -DQORTECH64_WERROR=ON -DQORTECH64_REQUIRE_LINUX_DIGEST=ON \
        -DQORTECH64_LINUX_DIGEST="$PWD/build/bin/effect_digest"
  cmake --build --preset windows -j "$jobs"
  ctest --preset windows -j "$jobs"
  # The tests are done: stop the prefix's server (it lingers for 30 s otherwise).
  WINEPREFIX="$PWD/build-windows/wine-prefix" /usr/lib/wine/wineserver -k 2>/dev/null || true
fi
