# Sourced: points node-gyp at the headers installed beside node, so that no
# build downloads them.
if [ -z "${npm_config_nodedir:-}" ]; then
  _prefix="$(dirname "$(dirname "$(command -v node)")")"
  if [ -f "$_prefix/include/node/node_api.h" ]; then export npm_config_nodedir="$_prefix"; fi
  unset _prefix
fi
