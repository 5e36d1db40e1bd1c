#!/usr/bin/env bash
# What a newcomer gets: a fresh clone of this checkout's HEAD in a temporary
# directory (no build/, node_modules/, prebuilds/ or WebAssembly artefacts),
# then `npm install` and `npm test` with a PATH that holds only Node.js, npm,
# a C++ compiler, make, Python and basic tools. Every test that needs
# something else (clang for wasm32, the cross compilers, qemu, wine,
# Chromium) must skip and say why. KEEP=1 keeps the directory.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=$(mktemp -d "${TMPDIR:-/tmp}/pkgdoc-fresh.XXXXXX")
[ "${KEEP:-}" = 1 ] || trap 'rm -rf "$work"' EXIT

# The commands, each linked to its file here (not a shell builtin). Python's own binary,
# not a version manager's shim.
bin="$work/bin"
mkdir -p "$bin"
link() {
  local name=$1 file=${2:-}
  [ -n "$file" ] || file=$(type -P "$name" || true)
  [ -n "$file" ] && ln -s "$file" "$bin/$name"
}
for name in node npm npx g++ gcc c++ cc cpp make; do
  link "$name" || { echo "fresh-clone.sh: $name is needed" >&2; exit 1; }
done
python=$(python3 -c 'import sys; print(sys.executable)')
link python3 "$python"
link python "$python"
# What a C++ compiler brings (binutils) and what any machine has.
for name in as ld ar ranlib strip nm objdump readelf \
  bash sh env cat cp mv rm ln mkdir rmdir mktemp ls chmod touch head tail tr sed grep awk find sort \
  uniq wc cut xargs dirname basename readlink realpath uname nproc date sleep printf echo test true \
  false tee expr id stat cmp diff od tar gzip gunzip flock which du df getconf seq git; do
  link "$name" || true
done

git clone --quiet --no-local "$repo" "$work/pkgdoc"
cd "$work/pkgdoc"
# None of this machine's test or build switches, and no npm lifecycle state.
# HOME, the npm configuration and cache, and npm_config_nodedir (the headers
# that come with Node.js) stay.
unset PKGDOC_SIMD PKGDOC_WASM PKGDOC_PREBUILD PKGDOC_WASM_CXX NODE_TEST_CONTEXT NODE_OPTIONS
for var in $(env | sed -n 's/^\(npm_[A-Za-z_]*\)=.*/\1/p'); do
  [ "$var" = npm_config_nodedir ] || unset "$var"
done
export PATH="$bin"
npm install --no-audit --no-fund
npm test
