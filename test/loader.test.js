'use strict';

// The native loader: which file it takes, and the error when none loads,
// naming the platform and each file tried with its reason.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const platform = `${process.platform}-${process.arch}`;

// lib/native.js (or a copy of it) load() in a child whose PKGDOC_PREBUILD is `dir`.
function loadFrom(dir, loader = path.join(root, 'lib', 'native.js')) {
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  const script = `try { const r = require(${JSON.stringify(loader)}).load();
    console.log(JSON.stringify({ file: r.file, keys: Object.keys(r.exports).length }));
  } catch (e) { console.log(JSON.stringify({ message: e.message, code: e.code, tried: e.tried })); }`;
  const r = spawnSync(process.execPath, ['-e', script], { env: { ...env, PKGDOC_PREBUILD: dir }, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return JSON.parse(r.stdout);
}

test('nothing to load: the error names the platform and where it looked', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-loader-'));
  try {
    const r = loadFrom(dir);
    assert.equal(r.code, 'ERR_PKGDOC_NO_NATIVE');
    assert.match(r.message, new RegExp(`^pkgdoc: no native binary loads on ${platform} \\(Node\\.js ${process.versions.node}\\)`));
    assert.match(r.message, new RegExp(`Found none in build/Release/ or prebuilds/${platform}/`));
    // A clone builds with its own scripts; an installed package through npm.
    assert.match(r.message, /To build one here: npm run build \(/);
    const installed = path.join(dir, 'node_modules', 'pkgdoc', 'lib');
    fs.mkdirSync(installed, { recursive: true });
    fs.copyFileSync(path.join(root, 'lib', 'native.js'), path.join(installed, 'native.js'));
    assert.match(loadFrom(dir, path.join(installed, 'native.js')).message, /To build one here: npm rebuild pkgdoc \(/);
    const advice = (file) => JSON.parse(spawnSync(process.execPath, ['-p', `JSON.stringify(require(${JSON.stringify(file)}).advice.wasm)`], { encoding: 'utf8' }).stdout);
    assert.match(advice(path.join(root, 'lib', 'native.js')), /npm run build:wasm/);
    assert.doesNotMatch(advice(path.join(installed, 'native.js')), /npm run/);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('binaries that do not load: each is named with its reason, and a later one that loads wins', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-loader-'));
  try {
    const prebuilds = path.join(dir, 'prebuilds', platform);
    fs.mkdirSync(prebuilds, { recursive: true });
    fs.writeFileSync(path.join(prebuilds, 'a-broken.node'), 'not a binary');
    fs.mkdirSync(path.join(dir, 'prebuilds', 'other-cpu'));
    const failed = loadFrom(dir);
    assert.equal(failed.code, 'ERR_PKGDOC_NO_NATIVE');
    assert.equal(failed.tried.length, 1);
    assert.match(failed.tried[0], new RegExp(`^prebuilds[/\\\\]${platform}[/\\\\]a-broken\\.node: [^/\\\\]+$`));
    assert.match(failed.message, /Tried:\n {2}.*a-broken\.node: /);
    assert.match(failed.message, new RegExp(`Prebuilt binaries: ${platform}, other-cpu\\.`));

    // The addon this checkout loads, as a prebuilt binary after the broken one.
    const good = require('../lib/native').load().file;
    fs.copyFileSync(good, path.join(prebuilds, 'b-good.node'));
    const loaded = loadFrom(dir);
    assert.equal(loaded.file, path.join(prebuilds, 'b-good.node'));
    assert.ok(loaded.keys > 5);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

test('install step: a failed native build leaves the WebAssembly build in charge, where one is shipped', () => {
  // A package directory with the install script and a stand-in for
  // node-gyp-build that exits with the given status (0: a binary fits or was
  // built; 1: neither).
  const cases = [
    { build: 0, wasm: false, status: 0, warns: false },
    { build: 1, wasm: true, status: 0, warns: true },
    { build: 1, wasm: false, status: 1, warns: false },
    { build: 1, wasm: true, requireNative: true, status: 1, warns: false },
  ];
  for (const c of cases) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-install-'));
    try {
      fs.mkdirSync(path.join(dir, 'scripts'));
      fs.copyFileSync(path.join(root, 'scripts', 'install.js'), path.join(dir, 'scripts', 'install.js'));
      const stub = path.join(dir, 'node_modules', 'node-gyp-build');
      fs.mkdirSync(stub, { recursive: true });
      fs.writeFileSync(path.join(stub, 'bin.js'), `process.exit(${c.build});\n`);
      if (c.wasm) {
        fs.mkdirSync(path.join(dir, 'wasm'));
        fs.writeFileSync(path.join(dir, 'wasm', 'pkgdoc.wasm'), '');
      }
      const { PKGDOC_REQUIRE_NATIVE, ...env } = process.env;
      if (c.requireNative) env.PKGDOC_REQUIRE_NATIVE = '1';
      const r = spawnSync(process.execPath, [path.join(dir, 'scripts', 'install.js')], { env, encoding: 'utf8' });
      assert.equal(r.status, c.status, JSON.stringify(c));
      assert.equal(/WebAssembly build/.test(r.stderr), c.warns, `${JSON.stringify(c)}: ${r.stderr}`);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
});
