#!/usr/bin/env bash
# Builds the replay addon of bench/hostcalls.js into build-hostcalls/ (bench
# only, not part of npm install):
#   bash bench/hostcalls/build.sh && node bench/hostcalls.js
# Strings are decoded, and the members' reading timed, by the module's own
# reader (src/json, src/package). Uses the
# headers of the Node.js that runs it, found as node-gyp finds them
# offline, or those of npm_config_nodedir when it is set.
set -euo pipefail
cd "$(dirname "$0")/../.."
nodedir="${npm_config_nodedir:-$(dirname "$(dirname "$(command -v node)")")}"
include="$nodedir/include/node"
[ -f "$include/node_api.h" ] || { echo "no node_api.h under $include; set npm_config_nodedir" >&2; exit 1; }
link=(-shared)
[ "$(uname -s)" = Darwin ] && link=(-bundle -undefined dynamic_lookup)
mkdir -p build-hostcalls
"${CXX:-g++}" -std=c++17 -O3 -fPIC -fvisibility=hidden -Wall -Wextra -DNAPI_VERSION=8 \
  -DNODE_GYP_MODULE_NAME=replay -I"$include" -Isrc "${link[@]}" \
  bench/hostcalls/replay.cpp src/json/*.cpp src/package/*.cpp -o build-hostcalls/replay.node
echo "built build-hostcalls/replay.node"
