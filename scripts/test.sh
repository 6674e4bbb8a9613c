#!/usr/bin/env bash
# Builds and runs every test: the release build, then the whole suite again
# under AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows
# build (qortech64.dll, MinGW-w64) with the suite under Wine, including the
# comparison of its effect digest with the release build's.
# Both Linux builds also run the Python binding's pytest suite.
# QORTECH64_SKIP_WINDOWS=1 leaves the Windows stage out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DQORTECH64_REQUIRE_PYTHON_TESTS=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQORTECH64_SANITIZE=ON -DQORTECH64_BUILD_BENCH=OFF \
      -DQORTECH64_REQUIRE_PYTHON_TESTS=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

if [[ "${QORTECH64_SKIP_WINDOWS:-0}" != 1 ]]; then
  bash scripts/deps.sh windows
  cmake --preset windows -DQORTECH64_REQUIRE_LINUX_DIGEST=ON \
        -DQORTECH64_LINUX_DIGEST="$PWD/build/bin/effect_digest"
  cmake --build --preset windows -j "$jobs"
  ctest --preset windows -j "$jobs"
  # Let the prefix's wineserver finish before the script ends.
  WINEPREFIX="$PWD/build-windows/wine-prefix" /usr/lib/wine/wineserver -w || true
fi
