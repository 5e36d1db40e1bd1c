#!/usr/bin/env bash
# A short fuzz run: fuzz/run.sh [seconds] (default 30). Builds the targets,
# seeds the corpora with a few small JSON texts and pieces of the fixtures,
# runs every target at once for that many seconds, and fails on the first
# crash of any.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
bash fuzz/build.sh

seed=fuzz/out/seed-reader
mkdir -p "$seed"
i=0
while IFS= read -r text; do
  printf '%s' "$text" >"$seed/$i.json"
  i=$((i + 1))
done <<'SEEDS'
{"name":"pkg","dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{"name":"pkg","n":1}}}
{ "a" : [1, -2.5e+3, true, false, null], "b\u0063" : {"\ud83d\ude00": "x\"y\\z"} }
[[[[{"a":{}}]]],"\u00e9",0.25,1e400,18446744073709551616]
{"_id":"p","versions":{"1":{"a":{}}},"time":{"1":"t","x":"\u12"4"},"readme":"\\","n":-1}
{"a":1,"a":2,"b":[1,2,],"c":01}
"caf\u00e9 \t"
{"name":"p","maintainers":[{"name":"m","email":"e"},5],"repository":["git","u"],"time":{"unpublished":null,"1.0.0":"t"}}
{"versions":{"1.0.0":{"dist":{"fileCount":4294967295,"signatures":[{"sig":"s"}],"attestations":{"provenance":{"predicateType":"p"}}},"funding":["f"],"_hasShrinkwrap":false}}}
{"a":"\u00"}","b":"\u\\\\"}
{"\ud800":1,"versions":{"\uZZZZ":{},"1.0.0":{"\udc00":1,"name":"n"}},"dist-tags":{"\udc00":"x","latest":"1.0.0"},"maintainers":[{"\ud800":1,"name":"m"}],"repository":{"\uZZZZ":2,"url":"u"}}
SEEDS
printf '{"a":"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80","b":"\xff"}' >"$seed/$i.json"
node fuzz/seeds.js "$seed"

# The targets other than the reader's take one byte (edit: two, indexed:
# four, apply: one and two per edit) before the text, choosing the SIMD
# level and the key path (indexed: the damage; apply: the edits).
prefixed() {
  local dir=$1 prefix=$2
  mkdir -p "$dir"
  for f in "$seed"/*; do
    { printf "$prefix"; cat "$f"; } >"$dir/$(basename "$f")"
  done
}
prefixed fuzz/out/seed-edit '\x1c\x05'
prefixed fuzz/out/seed-one '\x01'
prefixed fuzz/out/seed-indexed '\x30\x80\x01\x01'
prefixed fuzz/out/seed-apply '\x03\x08\x01\x09\x13\x0a\x22\x19\x44'

pids=()
names=()
for target in fuzz/out/*_fuzz; do
  name=$(basename "$target" _fuzz)
  case $name in
    reader) seeds=$seed ;;
    edit) seeds=fuzz/out/seed-edit ;;
    indexed) seeds=fuzz/out/seed-indexed ;;
    apply) seeds=fuzz/out/seed-apply ;;
    *) seeds=fuzz/out/seed-one ;;
  esac
  corpus=fuzz/out/corpus-$name
  mkdir -p "$corpus"
  "$target" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 -dict=fuzz/json.dict \
    -artifact_prefix="fuzz/out/$name-" "$corpus" "$seeds" >"fuzz/out/$name.log" 2>&1 &
  pids+=($!)
  names+=("$name")
done

failed=0
for k in "${!pids[@]}"; do
  name=${names[$k]}
  if wait "${pids[$k]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "fuzz/out/$name.log" | grep -o '[0-9]*$' || true)
    echo "fuzz $name: ${runs:-?} executions, no failure"
  else
    echo "fuzz $name: FAILED (fuzz/out/$name.log)"
    tail -n 40 "fuzz/out/$name.log"
    failed=1
  fi
done
exit "$failed"
