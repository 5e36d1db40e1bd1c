#!/usr/bin/env bash
# Configures the native tests into build-native/, builds them and runs ctest.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S test/native -B build-native -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-native -j "$(nproc)"
ctest --test-dir build-native --output-on-failure -j "$(nproc)"
