#!/usr/bin/env bash
# Validation of this tree's reader against another revision's, in one
# process (see ab_validate.cpp):
#   bash bench/native/ab.sh REV [document.json] [calls per round] [rounds]
# REV is any git revision (HEAD for the work tree against its last commit).
# The document defaults to the typescript-sized one of build.sh; CORE=N pins
# the measured run to core N.
set -euo pipefail
cd "$(dirname "$0")/../.."
rev=${1:?usage: ab.sh REV [document.json] [calls per round] [rounds]}
doc=${2:-build-bench/docs/typescript.json}
out=build-bench/ab
rm -rf "$out" && mkdir -p "$out/src" "$out/obj"
git archive "$rev" src/json | tar -x -C "$out"
cxx=${CXX:-c++}
# JOBS as node-gyp reads it: a number, or max for every core.
limit=${JOBS:-4}
[ "$limit" = max ] && limit=$(nproc)
flags=(-O3 -std=c++17)
# The other revision under a namespace of its own, so both link into one program.
for f in "$out"/src/json/*.cpp; do
  "$cxx" "${flags[@]}" -I"$out/src" -Dpkgdoc=pkgdoc_b -c "$f" -o "$out/obj/$(basename "$f").o" &
  while (($(jobs -r | wc -l) >= limit)); do wait -n; done
done
wait
"$cxx" "${flags[@]}" -Isrc bench/native/ab_validate.cpp src/json/*.cpp "$out"/obj/*.o -o build-bench/ab_validate
${CORE:+taskset -c "$CORE"} build-bench/ab_validate "$doc" "${@:3}"
