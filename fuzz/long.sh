#!/usr/bin/env bash
# A long fuzz campaign: fuzz/long.sh RUNS [TARGET...] gives every target (or
# the ones named: reader, edit, ...) at least RUNS executions, spread over one
# job per core, each job on the target's corpus from fuzz/run.sh. Prints the
# executions of each target; fails on the first crash.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:?usage: fuzz/long.sh RUNS [TARGET...]}
shift
[ -d fuzz/out/seed-reader ] || bash fuzz/run.sh 1 >/dev/null
bash fuzz/build.sh
jobs=${FUZZ_JOBS:-$(nproc)}
per=$(((runs + jobs - 1) / jobs))
targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for t in fuzz/out/*_fuzz; do targets+=("$(basename "$t" _fuzz)"); done
fi
failed=0
for name in "${targets[@]}"; do
  dir=fuzz/out/long-$name
  rm -rf "$dir"
  mkdir -p "$dir" "fuzz/out/corpus-$name"
  case $name in
    reader) seeds=seed-reader ;;
    edit) seeds=seed-edit ;;
    apply) seeds=seed-apply ;;
    *) seeds=seed-one ;;
  esac
  start=$(date +%s)
  # Each job writes fuzz-N.log in the working directory.
  if ! (cd "$dir" && "../${name}_fuzz" -jobs="$jobs" -workers="$jobs" -runs="$per" -max_len=8192 -dict=../../json.dict \
      -print_final_stats=1 -artifact_prefix=./ "../corpus-$name" "../$seeds" >/dev/null 2>&1); then
    failed=1
  fi
  total=$(cat "$dir"/fuzz-*.log | grep -o 'stat::number_of_executed_units: [0-9]*' |
    awk '{ s += $2 } END { print s + 0 }')
  crashes=$(ls "$dir" | grep -c -E '^(crash|leak|timeout|oom)-' || true)
  echo "fuzz $name: $total executions in $jobs jobs, $(($(date +%s) - start)) s, $crashes failing inputs"
  [ "$crashes" -eq 0 ] || failed=1
done
exit "$failed"
