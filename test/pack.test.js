'use strict';

// The package as a user gets it: `npm pack` (whose prepack step builds the
// prebuilt binary) and `npm install --ignore-scripts` of the tarball in a
// fresh directory, then use from CommonJS, an ES module, TypeScript and the
// command line. The pack runs on a copy of the package so that the rebuild
// does not touch this checkout's build/ while other tests load it.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { hostNames, findHost, hostEnv } = require('./hosts/find');
const { pinnedHost } = require('./hosts/pinned');
const { aboveFloor, foreignImports } = require('./floor');

const root = path.join(__dirname, '..');
const npm = process.platform === 'win32' ? 'npm.cmd' : 'npm';
const packSkip = fs.existsSync(path.join(root, 'node_modules', 'prebuildify')) ? false : 'prebuildify is not installed';
// The pack builds the WebAssembly module where its toolchain is installed and
// packs without it (with a warning) elsewhere: so does this test.
const wasmToolchain = spawnSync('bash', ['wasm/toolchain.sh'], { cwd: root, encoding: 'utf8' });
const noWasm = wasmToolchain.status === 0 ? null : `no WebAssembly toolchain: ${wasmToolchain.stderr.trim()}`;

function sh(command, args, options) {
  const r = spawnSync(command, args, { encoding: 'utf8', maxBuffer: 1 << 26, ...options });
  assert.equal(r.status, 0, `${command} ${args.join(' ')} in ${options.cwd}:\n${r.stdout}\n${r.stderr}`);
  return r.stdout;
}

function packJson(stdout) {
  // npm prints the lifecycle output before the JSON.
  return JSON.parse(stdout.slice(stdout.indexOf('[\n')))[0];
}

test('the packed tarball installs with scripts ignored and works everywhere', { skip: packSkip, timeout: 600_000 }, (t) => {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-pack-'));
  t.after(() => fs.rmSync(work, { recursive: true, force: true }));
  const env = { ...process.env, JOBS: 'max' };
  delete env.NODE_TEST_CONTEXT;
  for (const key of Object.keys(env)) if (key.startsWith('npm_')) delete env[key];
  const quiet = ['--no-audit', '--no-fund', '--loglevel=error'];

  // The sources as npm would pack them, unpacked into a copy.
  const sources = packJson(sh(npm, ['pack', '--ignore-scripts', '--json', '--pack-destination', work, ...quiet], { cwd: root, env }));
  sh('tar', ['xzf', sources.filename], { cwd: work });
  const copy = path.join(work, 'package');
  fs.symlinkSync(path.join(root, 'node_modules'), path.join(copy, 'node_modules'));
  // This platform's binary is built by the pack; those of other platforms
  // that this checkout has (tools/prebuild.sh cross-compiles them) are
  // gathered into it, as a release gathers them from other machines.
  const here = `${process.platform}-${process.arch}`;
  fs.rmSync(path.join(copy, 'prebuilds', here), { recursive: true, force: true });
  const gathered = fs.existsSync(path.join(copy, 'prebuilds')) ? fs.readdirSync(path.join(copy, 'prebuilds')) : [];
  // The packing scripts are not shipped; the copy needs them to pack.
  fs.cpSync(path.join(root, 'tools'), path.join(copy, 'tools'), { recursive: true });

  const dist = path.join(work, 'dist');
  fs.mkdirSync(dist);
  const packed = packJson(sh(npm, ['pack', '--json', '--pack-destination', dist, ...quiet], { cwd: copy, env: { ...env, PKGDOC_PREBUILD_HOST_ONLY: '1' } }));
  const files = packed.files.map((f) => f.path);
  // One binary for each platform, each on the floor of its platform.
  if (here === 'linux-x64' && gathered.length === 0) t.diagnostic('only linux-x64 packed: run tools/prebuild.sh for the cross-compiled binaries');
  const platforms = [...new Set([here, ...gathered])].sort();
  const binaries = files.filter((f) => f.startsWith('prebuilds/') && f.endsWith('.node')).sort();
  assert.deepEqual(binaries.map((f) => f.split('/')[1]), platforms, files.join('\n'));
  const unpacked = path.join(work, 'unpacked');
  fs.mkdirSync(unpacked);
  sh('tar', ['xzf', path.join(dist, packed.filename), '-C', unpacked], { cwd: work });
  for (const f of binaries) {
    const file = path.join(unpacked, 'package', f);
    if (f.includes('win32')) assert.deepEqual(foreignImports(file), [], f);
    else if (process.platform === 'linux') assert.deepEqual(aboveFloor(file), [], f);
  }
  assert.ok(!files.includes('src/binding/fault.cpp'), 'the test-only fault injection is not packed');
  for (const f of ['package.json', 'index.js', 'index.mjs', 'index.d.ts', 'index.d.mts', 'bin/pkgdoc.js', 'lib/edit.js', 'serve.js', 'serve.d.ts', 'lib/serve.js', 'lib/serve.d.ts', 'examples/chalk.json', 'binding.gyp', 'wasm/browser.mjs', ...(noWasm ? [] : ['wasm/pkgdoc.wasm'])]) {
    assert.ok(files.includes(f), `${f} is packed`);
  }
  for (const f of files) assert.doesNotMatch(f, /^(build|test|bench|fuzz|node_modules)\//);
  const manifest = JSON.parse(fs.readFileSync(path.join(copy, 'package.json'), 'utf8'));
  assert.deepEqual(Object.keys(manifest.dependencies), ['@emnapi/core', '@emnapi/runtime', 'node-gyp-build']);

  // A user's project.
  const user = path.join(work, 'user');
  fs.mkdirSync(user);
  fs.writeFileSync(path.join(user, 'package.json'), JSON.stringify({ name: 'user', version: '1.0.0', private: true }));
  sh(npm, ['install', '--ignore-scripts', '--prefer-offline', ...quiet, path.join(dist, packed.filename)], { cwd: user, env });
  const installed = path.join(user, 'node_modules', 'pkgdoc');
  assert.ok(!fs.existsSync(path.join(installed, 'build')), 'nothing was compiled');

  fs.writeFileSync(
    path.join(user, 'use.cjs'),
    `const { Package, getIn, setProperty } = require('pkgdoc');
const bytes = require('fs').readFileSync(require.resolve('pkgdoc/package.json').replace('package.json', 'examples/chalk.json'));
const pkg = new Package(bytes);
const span = getIn(bytes, ['dist-tags', 'latest']);
console.log(JSON.stringify([pkg.name, pkg.distTags.latest, bytes.subarray(span.start, span.end).toString(), setProperty(Buffer.from('{}'), ['a'], '1').toString()]));
`,
  );
  fs.writeFileSync(
    path.join(user, 'use.mjs'),
    `import pkgdoc, { Package, SetPropertyKind, detectSetPropertyPosition } from 'pkgdoc';
import { createRequire } from 'node:module';
const same = createRequire(import.meta.url)('pkgdoc') === pkgdoc && pkgdoc.Package === Package;
const kind = detectSetPropertyPosition(Buffer.from('{"a":1}'), ['a']).kind;
console.log(JSON.stringify([same, kind === SetPropertyKind.Update, new Package(Buffer.from('{"name":"esm"}')).name]));
`,
  );
  const run = (file) => JSON.parse(sh(process.execPath, [file], { cwd: user, env }));
  assert.deepEqual(run('use.cjs'), ['chalk', '6.0.1', '"6.0.1"', '{"a":1}']);
  assert.deepEqual(run('use.mjs'), [true, true, 'esm']);
  // The other hosts load the same prebuilt binary from the install.
  for (const name of hostNames.filter((n) => n !== 'node')) {
    const host = findHost(name);
    if (host === null) continue;
    for (const file of ['use.cjs', 'use.mjs']) {
      assert.deepEqual(JSON.parse(sh(host.file, [...host.args, file], { cwd: user, env: hostEnv() })), run(file), `${name} ${file}`);
    }
  }

  // The arm64 and Windows binaries from the same install, under qemu and
  // wine, where the scripts that run those have set them up.
  // (Once per CI run: not again under each kernel level or the WebAssembly run.)
  if (here === 'linux-x64' && !process.env.PKGDOC_SIMD && !process.env.PKGDOC_WASM) {
    for (const [name, platform] of [['arm64', 'linux-arm64'], ['win64', 'win32-x64']]) {
      if (!platforms.includes(platform)) continue;
      const host = pinnedHost(name);
      if (typeof host === 'string') {
        t.diagnostic(`${name}: not run, ${host}`);
        continue;
      }
      assert.equal(host.run(['-p', "require('pkgdoc').backend"], { cwd: user, env }).trim(), 'native', name);
      for (const file of ['use.cjs', 'use.mjs']) assert.deepEqual(JSON.parse(host.run([file], { cwd: user, env })), run(file), `${name} ${file}`);
    }
  }

  // Without the native binary the same answers come from WebAssembly, in
  // every host.
  const prebuilds = path.join(installed, 'prebuilds');
  if (noWasm) t.diagnostic(`packed without wasm/pkgdoc.wasm; its fallback is not run: ${noWasm}`);
  else {
    fs.renameSync(prebuilds, `${prebuilds}.away`);
    // (No variable that picks a build: PKGDOC_WASM, or PKGDOC_PREBUILD of the sanitizer run.)
    const wasmEnv = { ...env };
    delete wasmEnv.PKGDOC_WASM;
    delete wasmEnv.PKGDOC_PREBUILD;
    const backend = (h, args) => sh(h, [...args, '-e', "console.log(require('pkgdoc').backend)"], { cwd: user, env: wasmEnv }).trim();
    assert.equal(backend(process.execPath, []), 'wasm');
    for (const name of hostNames) {
      const host = findHost(name);
      if (host === null) continue;
      for (const file of ['use.cjs', 'use.mjs']) {
        const output = sh(host.file, [...host.args, file], { cwd: user, env: hostEnv({ PKGDOC_WASM: undefined, PKGDOC_PREBUILD: undefined }) });
        assert.deepEqual(JSON.parse(output), run(file), `${name} ${file} through WebAssembly`);
      }
    }
    fs.renameSync(`${prebuilds}.away`, prebuilds);
  }

  // TypeScript against the installed declarations, both entries.
  fs.symlinkSync(path.join(root, 'node_modules', '@types'), path.join(user, 'node_modules', '@types'));
  for (const f of ['usage.ts', 'usage.mts']) fs.copyFileSync(path.join(__dirname, 'types', f), path.join(user, f));
  const tsc = path.join(root, 'node_modules', 'typescript-7', 'bin', 'tsc');
  if (fs.existsSync(tsc)) {
    const flags = ['--noEmit', '--strict', '--module', 'nodenext', '--moduleResolution', 'nodenext', '--target', 'es2022', '--types', 'node'];
    sh(process.execPath, [tsc, ...flags, 'usage.ts', 'usage.mts'], { cwd: user, env });
  }

  // The command, linked into node_modules/.bin even with scripts ignored.
  const example = path.join(installed, 'examples', 'chalk.json');
  const meta = JSON.parse(sh(path.join(user, 'node_modules', '.bin', 'pkgdoc'), ['meta', example], { cwd: user, env }));
  assert.equal(meta.name, 'chalk');
});
