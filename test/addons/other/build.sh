#!/usr/bin/env bash
# Builds the second addon into build-other/other.node with the C compiler and
# the Node headers (those beside node, or node-gyp's); exits 2 when either is
# missing, so that tests can skip.
set -euo pipefail
cd "$(dirname "$0")/../../.."
cc=${CC:-cc}
command -v "$cc" >/dev/null || exit 2
include=$(node -p "require('path').resolve(process.execPath, '../../include/node')")
[ -f "$include/node_api.h" ] || include="${HOME}/.cache/node-gyp/$(node -p process.versions.node)/include/node"
[ -f "$include/node_api.h" ] || exit 2
mkdir -p build-other
exec 9>build-other/.lock
flock 9
src=test/addons/other/other.c
out=build-other/other.node
if [ ! -f "$out" ] || [ "$src" -nt "$out" ]; then
  "$cc" -shared -fPIC -O1 -DNAPI_VERSION=8 -DNODE_GYP_MODULE_NAME=other -I"$include" "$src" -o "$out.tmp"
  mv -f "$out.tmp" "$out"
fi
