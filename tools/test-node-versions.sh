#!/usr/bin/env bash
# The suite under the oldest Node the engines field allows and the newest
# release (tools/node-hosts.txt: oldest, newest), against the addon this
# checkout built (Node-API binaries load on every Node version). A test that
# needs a newer host feature skips there, saying which.
set -euo pipefail
cd "$(dirname "$0")/.."
for name in "$@"; do
  node_dir=$(bash tools/node-host.sh "$name")
  log=$(mktemp)
  # More test files at once than cores where the runner allows it (Node 20.10
  # and later): they wait on their children most of the time.
  jobs=()
  if "$node_dir/bin/node" --test-concurrency=1 -e 0 2>/dev/null; then jobs=(--test-concurrency="$(($(nproc) + 1))"); fi
  if ! PATH="$node_dir/bin:$PATH" node --test --test-reporter=tap "${jobs[@]}" test/*.test.js >"$log" 2>&1; then
    cat "$log"
    rm -f "$log"
    exit 1
  fi
  echo "node $("$node_dir/bin/node" --version) ($name): $(grep -E '^# (pass|fail|skipped) ' "$log" | tr '\n' ' ')"
  grep -E '^(ok|not ok) .* # SKIP' "$log" | sed 's/^/  /' || true
  rm -f "$log"
done
