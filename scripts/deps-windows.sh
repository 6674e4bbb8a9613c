#!/usr/bin/env bash
# Installs what the Windows build needs (only what is missing): the MinGW-w64
# cross compiler (posix thread model), 64-bit Wine to run the tests, and the
# GoogleTest sources to build it for the target. wine64 alone runs 64-bit
# programs, so no i386 architecture is added. Run as root.
set -euo pipefail
packages=(g++-mingw-w64-x86-64-posix mingw-w64 wine64 wine googletest)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
