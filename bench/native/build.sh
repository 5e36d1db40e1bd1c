#!/usr/bin/env bash
# Builds the native benchmarks into build-bench/ (not part of npm install):
#   bash bench/native/build.sh && build-bench/reader_bench
#   taskset -c 3 build-bench/construct_bench
# Needs cmake, libbenchmark-dev and libsimdjson-dev (the peer it is measured
# against; the module itself does not use it), and node for the generated
# typescript- and next-sized documents.
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake -S bench/native -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
# JOBS as node-gyp reads it: a number, or max for every core.
jobs=${JOBS:-4}
[ "$jobs" = max ] && jobs=$(nproc)
cmake --build build-bench -j "$jobs"
node -e '
  const fs = require("fs");
  const { generatedDocument } = require("./bench/harness.js");
  for (const [name, count] of [["typescript", 3490], ["next", 15800]]) {
    const file = `build-bench/docs/${name}.json`;
    if (!fs.existsSync(file)) fs.writeFileSync(file, generatedDocument(count));
  }'
