#!/usr/bin/env bash
# npm pack's prepack step: the WebAssembly module, then the prebuilt binaries
# (tools/prebuild.sh). Where the WebAssembly toolchain is missing (wasm/build.sh
# exits 2) the tarball is packed without wasm/pkgdoc.wasm, with a warning, so
# that a clone on any machine packs what it can; the release job checks that
# every part is in its tarball.
set -euo pipefail
cd "$(dirname "$0")/.."
status=0
bash wasm/build.sh || status=$?
if [ "$status" -eq 2 ]; then
  echo "pkgdoc: warning: packing without wasm/pkgdoc.wasm (the WebAssembly build needs its toolchain, see above)" >&2
elif [ "$status" -ne 0 ]; then
  exit "$status"
fi
bash tools/prebuild.sh
