#!/usr/bin/env bash
# The win32-x64 binary under wine with the Windows Node of
# tools/node-hosts.txt: the call tables of test/hosts/ (every export and
# member, on the fixtures) must print what they print on Linux, byte for byte,
# and the command's get and set --write must work. Runs in a copy of this
# checkout (build-win32-run/) that has only the win32 binary. Windows Node
# cannot write to a pipe under wine, so its output goes to files.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash tools/build-win32.sh
node_exe="$(bash tools/node-host.sh win64)/bin/node.exe"
. tools/wine-env.sh

copy=build-win32-run
rm -rf "$copy"
mkdir -p "$copy/prebuilds"
git ls-files -co --exclude-standard -z | tar --null -T - -cf - | tar xf - -C "$copy"
cp -r prebuilds/win32-x64 "$copy/prebuilds/"
ln -s "$root/node_modules" "$copy/node_modules"
cd "$copy"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0
win() { wine "$node_exe" "$@"; }

# Which binary answers, and that it is the prebuilt one.
win -e "const p = require('.'); require('fs').writeFileSync(process.argv[1], p.backend + ' ' + require('./lib/native').load().file)" \
  "$out/which" </dev/null
case "$(cat "$out/which")" in
  "native "*'prebuilds\win32-x64\pkgdoc.node') ;;
  *) echo "win32: loaded $(cat "$out/which")"; fail=1 ;;
esac

# The Node-API is bound to the process that loads the module, whatever its
# file is called.
cp "$node_exe" "$out/some-host.exe"
wine "$out/some-host.exe" -e "const { Package } = require('.');
  require('fs').writeFileSync(process.argv[1], new Package(Buffer.from('{\"name\":\"renamed\"}')).name)" "$out/renamed" </dev/null
if [ "$(cat "$out/renamed")" = renamed ]; then
  echo "win32-x64: loads in a host named some-host.exe"
else
  echo "win32: in a host named some-host.exe: $(cat "$out/renamed")"
  fail=1
fi

for table in test/hosts/smoke.mjs test/hosts/fixtures.mjs; do
  (cd "$root" && node "$table") >"$out/linux.json"
  win "$table" >"$out/win32.json" </dev/null
  if cmp -s "$out/linux.json" "$out/win32.json"; then
    echo "win32-x64: $table gives Linux's answers ($(wc -c <"$out/linux.json") bytes)"
  else
    echo "win32-x64: $table differs from Linux:"
    node -e "const [a, b] = process.argv.slice(1).map((f) => JSON.parse(require('fs').readFileSync(f, 'utf8')));
      for (const k of Object.keys(a)) if (JSON.stringify(a[k]) !== JSON.stringify(b[k])) console.log(k, JSON.stringify(a[k]).slice(0, 300), '\n  ', JSON.stringify(b[k]).slice(0, 300));" \
      "$out/linux.json" "$out/win32.json"
    fail=1
  fi
done

# The command: get prints the raw text; set --write replaces the file.
win bin/pkgdoc.js get examples/chalk.json dist-tags latest >"$out/get" </dev/null
[ "$(cat "$out/get")" = '"6.0.1"' ] || { echo "win32: get printed $(cat "$out/get")"; fail=1; }
cp examples/chalk.json "$out/doc.json"
win bin/pkgdoc.js set --write "$out/doc.json" dist-tags beta '"7.0.0-beta"' >"$out/set" 2>&1 </dev/null
node "$root/bin/pkgdoc.js" set examples/chalk.json dist-tags beta '"7.0.0-beta"' >"$out/expected.json"
if ! cmp -s "$out/doc.json" "$out/expected.json"; then
  echo "win32: set --write left:"; head -c 300 "$out/doc.json"; cat "$out/set"; fail=1
fi
[ "$fail" = 0 ] && echo "win32-x64: get and set --write work"
exit "$fail"
