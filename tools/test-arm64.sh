#!/usr/bin/env bash
# The linux-arm64 binary under qemu-user: cross-compiled into
# prebuilds/linux-arm64/, then the tests whose answers come from the binary
# (test/groups.js backend) run by the arm64 Node of tools/node-hosts.txt in a
# copy of this checkout (build-arm64/, with the arm64 dev dependencies
# installed) with the best kernels (NEON), and the kernel-dependent ones
# (test/groups.js kernels) again with the scalar ones. Child processes run
# through binfmt_misc.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/binfmt-arm64.sh
node_dir=$(bash tools/node-host.sh arm64)
bash tools/build-arm64.sh

copy=build-arm64
mkdir -p "$copy"
find "$copy" -mindepth 1 -maxdepth 1 ! -name node_modules -exec rm -rf {} +
git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar xf - -C "$copy"
mkdir -p "$copy/prebuilds"
cp -r prebuilds/linux-arm64 "$copy/prebuilds/"

export PATH="$node_dir/bin:$PATH" QEMU_LD_PREFIX=/usr/aarch64-linux-gnu
export CC=aarch64-linux-gnu-gcc CXX=aarch64-linux-gnu-g++ PREBUILD_STRIP_BIN=aarch64-linux-gnu-strip
export npm_config_nodedir="$node_dir" JOBS=max
cd "$copy"
[ "$(node -p process.arch)" = arm64 ] || { echo "test-arm64.sh: node is not the arm64 one" >&2; exit 1; }
# The dev dependencies for arm64 (their platform packages), installed again
# only when the lock file changes.
if ! cmp -s package-lock.json node_modules/.installed-lock 2>/dev/null; then
  npm ci --no-audit --no-fund --loglevel=error >/dev/null
  cp package-lock.json node_modules/.installed-lock
fi
node -e "const p = require('.'); if (p.backend !== 'native') throw new Error('arm64: ' + p.backend + ' answered');
  require('assert').equal(require('./lib/native').load().file, require('path').resolve('prebuilds/linux-arm64/pkgdoc.glibc.node'))"
# The suite's TAP output only when it fails; its summary always.
suite() {
  local log
  log=$(mktemp)
  # Test files wait on their children most of the time: run more of them
  # than there are cores (the default is one fewer).
  if ! node --test --test-reporter=tap --test-concurrency="$(($(nproc) + 1))" "$@" >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    return 1
  fi
  echo "linux-arm64 ${PKGDOC_SIMD:-best} kernels: $(grep -E '^# (pass|fail|skipped) ' "$log" | tr '\n' ' ')"
  grep -E '^(ok|not ok) .* # SKIP' "$log" | sed 's/^/  /' || true
  rm -f "$log"
}
# Both at once: under qemu most of their time goes to a few long files.
suite $(node test/groups.js backend) &
best=$!
# The scalar kernels again (diff.test.js also runs both levels in children).
PKGDOC_SIMD=scalar suite $(node test/groups.js kernels) &
scalar=$!
status=0
wait "$best" || status=1
wait "$scalar" || status=1
exit "$status"
