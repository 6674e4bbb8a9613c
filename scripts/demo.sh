#!/usr/bin/env bash
# Builds the library and the qortech host, then renders the demo programme
# through every effect into ./qortech-demo and prints the table.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target qortech
./build/bin/qortech demo "$@"
