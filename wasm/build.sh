#!/usr/bin/env bash
# Builds wasm/pkgdoc.wasm from src/ for wasm32-wasi with clang, wasi-libc and
# libc++, against emnapi's headers and static library. Exits 2 when the
# toolchain is missing, so that callers can skip instead of failing. Does
# nothing when the module is newer than every source.
set -euo pipefail
cd "$(dirname "$0")/.."

out=wasm/pkgdoc.wasm
# The browser entry first: it needs no compiler, so a machine without the
# toolchain still has every file the package's exports name.
node wasm/bundle.js
. wasm/toolchain.sh

# Test files build it in parallel: one build at a time, the others wait and
# then find it done.
objdir=build-wasm
mkdir -p "$objdir"
if command -v flock >/dev/null; then
  exec 9>"$objdir/.lock"
  flock 9
fi

sources=(src/json/*.cpp src/package/*.cpp src/binding/*.cpp)
if [ -f "$out" ] && [ -z "$(find src wasm/build.sh wasm/toolchain.sh -newer "$out" -print -quit)" ]; then
  exit 0
fi

flags=(--target=wasm32-wasi -std=c++17 -O3 -msimd128
  -fno-exceptions -fvisibility=hidden -Wall -Wextra
  -DNAPI_VERSION=8 -DBUILDING_NODE_EXTENSION -Isrc -I"$emnapi/include/node")

# One compiler per source, as many at once as JOBS allows.
. tools/jobs.sh
objects=()
for src in "${sources[@]}"; do
  objects+=("$objdir/$(echo "${src%.cpp}" | tr / _).o")
done
printf '%s\n' "${sources[@]}" |
  OBJDIR="$objdir" CXX_WASM="$cxx" xargs -P "$(build_jobs)" -I{} sh -c \
    'src=$1; shift; exec "$CXX_WASM" "$@" -c "$src" -o "$OBJDIR/$(echo "${src%.cpp}" | tr / _).o"' \
    _ {} "${flags[@]}" ||
  exit 1

"$cxx" "${flags[@]}" -mexec-model=reactor "${objects[@]}" -o "$out.tmp" \
  -L"$emnapi/lib/wasm32-wasi" -lemnapi-basic \
  -Wl,--initial-memory=1048576 -Wl,--max-memory=4294967296 \
  -Wl,--export=malloc -Wl,--export=free \
  -Wl,--export=napi_register_wasm_v1 \
  -Wl,--export-if-defined=node_api_module_get_api_version_v1 \
  -Wl,--import-undefined -Wl,--export-table -Wl,--strip-all
mv "$out.tmp" "$out"
