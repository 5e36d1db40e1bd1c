#!/usr/bin/env bash
# Builds the libFuzzer targets into fuzz/out/ (needs clang++ and, on Debian,
# libclang-rt-14-dev for the fuzzer runtime): every fuzz/*_fuzz.cpp, linked
# with src/json and src/package, under ASan and UBSan (fuzz/fuzz.mk).
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p fuzz/out
. tools/jobs.sh
make --no-print-directory -s -j"$(build_jobs)" -f fuzz/fuzz.mk CXX="${CXX:-clang++}"
