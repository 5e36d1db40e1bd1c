#!/usr/bin/env bash
# The JavaScript suite against the addon built with AddressSanitizer and
# UBSan: test/sanitize.sh [test files...] (default: test/*.test.js, as npm test).
#
# The build goes to build-asan/build/Release, and PKGDOC_PREBUILD points the
# loader there, so every require of the package in the tests (and in the
# child processes and workers they start) gets it. Node itself is not
# instrumented: its allocator calls are, through the preloaded runtime, so
# reads outside a buffer the module was given are caught too. Leak checking
# is off (Node does not free everything at exit); any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
export CXX=${CXX:-g++}
bash test/variant.sh build-asan/build/Release -O1 -g -fno-omit-frame-pointer \
  -fsanitize=address,undefined -fno-sanitize-recover=undefined
runtime=$("$CXX" -print-file-name=libasan.so)
[ -f "$runtime" ] || { echo "sanitize.sh: no ASan runtime found" >&2; exit 2; }

export PKGDOC_PREBUILD=$PWD/build-asan
export LD_PRELOAD=$runtime
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:halt_on_error=1:allow_user_segv_handler=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
loaded=$(node -p "require('node-gyp-build').path('.')")
case $loaded in
  "$PKGDOC_PREBUILD"/*) echo "sanitize.sh: testing $loaded" ;;
  *) echo "sanitize.sh: the loader picked $loaded, not the sanitized build" >&2; exit 2 ;;
esac
if [ "$#" -eq 0 ]; then set -- test/*.test.js; fi
node --test "$@"
