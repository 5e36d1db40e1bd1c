#!/usr/bin/env bash
# Builds the native benchmark into build-bench/ (not part of npm install):
#   bash bench/native/build.sh && build-bench/reader_bench
# Needs cmake, libbenchmark-dev and libsimdjson-dev (the peer it is measured
# against; the module itself does not use it).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S bench/native -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$(nproc)"
