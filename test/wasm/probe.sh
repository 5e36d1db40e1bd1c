#!/usr/bin/env bash
# Builds build-wasm/probe.wasm from test/wasm/probe.c with the toolchain of
# wasm/build.sh; exits 2 when that is missing.
set -euo pipefail
cd "$(dirname "$0")/../.."
. wasm/toolchain.sh
out=build-wasm/probe.wasm
if [ -f "$out" ] && [ -z "$(find test/wasm -newer "$out" -print -quit)" ]; then exit 0; fi
mkdir -p build-wasm
out_tmp="$out.$$"
"$cxx" -x c --target=wasm32-wasi -mexec-model=reactor -O2 -DNAPI_VERSION=8 -DBUILDING_NODE_EXTENSION \
  -I"$emnapi/include/node" test/wasm/probe.c -o "$out_tmp" -L"$emnapi/lib/wasm32-wasi" -lemnapi-basic \
  -Wl,--export=malloc -Wl,--export=free -Wl,--export=napi_register_wasm_v1 \
  -Wl,--export-if-defined=node_api_module_get_api_version_v1 \
  -Wl,--import-undefined -Wl,--export-table
mv "$out_tmp" "$out"
