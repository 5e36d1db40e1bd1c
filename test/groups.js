'use strict';

// The test files that CI runs again, by what their answers depend on, and the
// quick behaviour tests of `npm run test:unit`. A new test file goes into
// every group whose description fits it; files in no group run once, in the
// whole suite (npm test).
//
//   node test/groups.js NAME          prints the group's files, one a line
//   node test/groups.js --run NAME    runs them with node --test
const groups = {
  // Answers come from the scanning kernels: run again under each kernel
  // level (PKGDOC_SIMD) and with WebAssembly's scalar kernels.
  // (Not limits: texts of 4 GiB are refused on their length, unscanned.)
  kernels: ['abbreviate', 'apply', 'apply_pass', 'depth', 'edits_pinned', 'diff', 'edit', 'getters', 'indexed', 'locator', 'pick', 'records', 'transform', 'undecodable', 'validate'],
  // Answers come from the loaded binary, whichever it is: run again through
  // WebAssembly (PKGDOC_WASM=1), under the sanitizers, and with the arm64
  // binary under qemu. The kernel files, and the export table, arguments,
  // buffers, hosts and workers as the binary meets them.
  backend: [
    'abbreviate', 'apply', 'apply_pass', 'depth', 'diff', 'edit', 'edits_pinned', 'getters', 'indexed', 'limits', 'locator', 'pick', 'records',
    'transform', 'undecodable', 'validate', 'dispose', 'hostile', 'hosts', 'lifecycle', 'module', 'repl', 'results',
    'semver', 'workers',
  ],
  // The behaviour of the API and its loader, without the slow walks (every
  // host call failed in turn, a million constructions, 4 GiB texts), the
  // command line, the package, the types, the documentation's examples and
  // the other hosts.
  unit: [
    'abbreviate', 'apply', 'apply_pass', 'depth', 'diff', 'dispose', 'edit', 'edits_pinned', 'getters', 'indexed', 'lifecycle',
    'loader', 'locator', 'module', 'records', 'repl', 'semver', 'serve', 'transform', 'undecodable', 'validate', 'workers',
  ],
};

const files = (name) => {
  if (!(name in groups)) throw new Error(`no test group ${name}: ${Object.keys(groups).join(', ')}`);
  return groups[name].map((file) => `test/${file}.test.js`);
};

module.exports = { groups, files };

if (require.main === module) {
  const args = process.argv.slice(2);
  const run = args[0] === '--run';
  const name = run ? args[1] : args[0];
  const list = files(name);
  if (!run) {
    process.stdout.write(`${list.join('\n')}\n`);
  } else {
    const path = require('node:path');
    const { spawnSync } = require('node:child_process');
    const r = spawnSync(process.execPath, ['--test', ...args.slice(2), ...list], { cwd: path.join(__dirname, '..'), stdio: 'inherit' });
    process.exit(r.status ?? 1);
  }
}
