#!/usr/bin/env bash
# Cross-compiles the win32-x64 addon with MinGW-w64 into
# prebuilds/win32-x64/pkgdoc.node (objects in build-win32/).
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/nodedir.sh
include="${npm_config_nodedir:-}/include/node"
if [ ! -f "$include/node_api.h" ]; then
  echo "build-win32.sh: no Node headers in $include" >&2
  exit 2
fi
command -v x86_64-w64-mingw32-g++ >/dev/null || {
  echo "build-win32.sh: x86_64-w64-mingw32-g++ not found (Debian: g++-mingw-w64-x86-64)" >&2
  exit 2
}
. tools/jobs.sh
make --no-print-directory -s -j"$(build_jobs)" -f tools/win32.mk OUT=build-win32 NODE_INCLUDE="$include"
mkdir -p prebuilds/win32-x64
cp build-win32/pkgdoc.node prebuilds/win32-x64/pkgdoc.node.tmp
mv -f prebuilds/win32-x64/pkgdoc.node.tmp prebuilds/win32-x64/pkgdoc.node
