#!/usr/bin/env bash
# Builds a test-only variant of the addon: test/variant.sh OUT_DIR FLAGS...
# gives OUT_DIR/pkgdoc.node, compiled from src/ with FLAGS added (and the
# test-only sources listed in $EXTRA_SOURCES). Needs only
# a C++ compiler and the Node headers (those installed beside node, or the
# ones node-gyp keeps), never the network.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$1
shift
include=$(node -p "require('path').resolve(process.execPath, '../../include/node')")
if [ ! -f "$include/node_api.h" ]; then
  include="${HOME}/.cache/node-gyp/$(node -p process.versions.node)/include/node"
fi
if [ ! -f "$include/node_api.h" ]; then
  echo "variant.sh: no Node headers found" >&2
  exit 2
fi
# Test files run at once may ask for the same build: one makes it, the
# others wait and find it made.
mkdir -p "$out"
exec 9>"$out/.lock"
flock 9
. tools/jobs.sh
exec make --no-print-directory -s -j"$(build_jobs)" -f test/variant.mk \
  OUT="$out" NODE_INCLUDE="$include" CXX="${CXX:-g++}" FLAGS="$*" EXTRA="${EXTRA_SOURCES:-}"
