#!/usr/bin/env bash
# Configures the native tests into build-native/, builds them and runs ctest.
set -euo pipefail
cd "$(dirname "$0")/../.."
# Ninja where it is installed: it compiles each test program's own source
# while the core library is still being built (make waits for the library).
generator=()
if command -v ninja >/dev/null && [ ! -f build-native/CMakeCache.txt ]; then generator=(-G Ninja); fi
cmake -S test/native -B build-native "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
. tools/jobs.sh
cmake --build build-native -j "$(build_jobs)"
ctest --test-dir build-native --output-on-failure -j "$(build_jobs)"
