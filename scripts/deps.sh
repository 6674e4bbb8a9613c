#!/usr/bin/env bash
# Installs the Debian packages a build needs (only those that are missing).
# Run as root.
#   deps.sh          the Linux build, tests, tools and benchmarks, the Clang
#                    build and clang-format for the style check (the
#                    PulseAudio daemon and pactl let the echo-reference
#                    test run a private sound server of its own), and the
#                    Python binding (numpy, matplotlib, soundfile, pytest,
#                    and what pip needs to install it), and the LV2 bundle
#                    (lv2-dev, lilv and its tools, sordi; PipeWire,
#                    WirePlumber and dbus let the filter-chain test run a
#                    private daemon of its own), and Clang's sanitizer and
#                    fuzzer run times for the fuzz targets
#   deps.sh windows  the Windows build: the MinGW-w64 cross compiler (posix
#                    thread model), 64-bit Wine to run the tests, and the
#                    GoogleTest sources to build it for the target. wine64
#                    alone runs 64-bit programs, so no i386 architecture is
#                    added.
set -euo pipefail
case "${1:-}" in
  "") packages=(build-essential clang clang-format cmake pkg-config libgtest-dev libgmock-dev libbenchmark-dev
                libsndfile1-dev libsoxr-dev libcli11-dev nlohmann-json3-dev pulseaudio pulseaudio-utils
                python3-numpy python3-matplotlib python3-soundfile python3-pytest
                python3-setuptools python3-wheel python3-pip python3-venv
                lv2-dev liblilv-dev lilv-utils sordi pipewire pipewire-bin wireplumber dbus libclang-rt-14-dev) ;;
  windows) packages=(g++-mingw-w64-x86-64-posix mingw-w64 wine64 wine googletest) ;;
  *) echo "usage: $0 [windows]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
