#!/usr/bin/env bash
# Cross-compiles the linux-arm64 addon with g++-aarch64-linux-gnu through
# prebuildify into prebuilds/linux-arm64/, building in a copy of the sources
# (build-cross/linux-arm64/) so that this checkout's build/ stays as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. tools/nodedir.sh
command -v aarch64-linux-gnu-g++ >/dev/null || {
  echo "build-arm64.sh: aarch64-linux-gnu-g++ not found (Debian: g++-aarch64-linux-gnu)" >&2
  exit 2
}
target=prebuilds/linux-arm64/pkgdoc.glibc.node
# Built already from these sources: nothing to do.
if [ -f "$target" ] && [ -z "$(find src binding.gyp -newer "$target" -print -quit)" ]; then exit 0; fi
dir=build-cross/linux-arm64
rm -rf "$dir/src" "$dir/prebuilds"
mkdir -p "$dir"
cp -r package.json binding.gyp src "$dir/"
ln -sfn "$root/node_modules" "$dir/node_modules"
log="$dir/build.log"
if ! (cd "$dir" && CC=aarch64-linux-gnu-gcc CXX=aarch64-linux-gnu-g++ JOBS=max \
  PREBUILD_STRIP_BIN=aarch64-linux-gnu-strip \
  npm exec --offline --no -- prebuildify --napi --strip --tag-libc --platform linux --arch arm64) >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
mkdir -p prebuilds/linux-arm64
cp "$dir/prebuilds/linux-arm64/pkgdoc.glibc.node" "$target.tmp"
mv -f "$target.tmp" "$target"
