#!/usr/bin/env bash
# The prebuilt binaries of the tarball (npm pack runs this): this platform's
# through prebuildify, and on linux-x64 also the cross-compiled linux-arm64
# and win32-x64 ones. PKGDOC_PREBUILD_HOST_ONLY=1 builds only this platform's.
# Binaries of other platforms already in prebuilds/ (gathered from other
# machines) are kept. A cross build whose compiler is missing here (exit 2) is
# left out with a warning.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/nodedir.sh
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! npm exec --offline --no -- prebuildify --napi --strip --tag-libc >"$log" 2>&1; then
  cat "$log" >&2
  exit 1
fi
if [ "$(node -p 'process.platform + "-" + process.arch')" = linux-x64 ] && [ "${PKGDOC_PREBUILD_HOST_ONLY:-}" != 1 ]; then
  for cross in tools/build-arm64.sh tools/build-win32.sh; do
    status=0
    bash "$cross" || status=$?
    if [ "$status" -eq 2 ]; then
      echo "pkgdoc: warning: $cross made nothing (see above); its binary is not packed" >&2
    elif [ "$status" -ne 0 ]; then
      exit "$status"
    fi
  done
fi
