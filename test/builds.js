'use strict';

// The test-only builds, made on demand by their scripts (incrementally, so a
// second call costs a make that finds nothing to do).
const { spawnSync } = require('child_process');
const path = require('path');

const root = path.join(__dirname, '..');

function run(script) {
  const r = spawnSync('bash', [path.join(root, script)], { cwd: root, encoding: 'utf8' });
  if (r.error) throw r.error;
  return r;
}

// The host-fault build of the addon, loaded directly (its controls are
// non-enumerable properties of the raw exports).
function faultBuild() {
  const r = run('test/fault/build.sh');
  if (r.status !== 0) throw new Error(`test/fault/build.sh failed:\n${r.stdout}${r.stderr}`);
  return path.join(root, 'build-fault', 'pkgdoc.node');
}

// The second addon, or null when this machine has no C compiler or no Node
// headers (its script exits 2 then).
function otherAddonPath() {
  const r = run('test/addons/other/build.sh');
  if (r.status === 2) return null;
  if (r.status !== 0) throw new Error(`test/addons/other/build.sh failed:\n${r.stdout}${r.stderr}`);
  return path.join(root, 'build-other', 'other.node');
}

module.exports = { faultBuild, otherAddonPath, root };
