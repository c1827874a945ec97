#!/usr/bin/env bash
# Builds everything and runs every test suite: the native suites, the
# Debian packages (built, checked, installed, run and removed) and the
# Windows build under Wine. Compiler warnings are errors here.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCR_WERROR=ON
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
scripts/test_packages.sh
scripts/test_windows.sh
