'use strict';

// The package as npm would publish it: publint and Are the Types Wrong?
// (both pinned dev dependencies) find nothing to report, and the files a
// published package needs are there.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const bin = (name) => path.join(root, 'node_modules', '.bin', process.platform === 'win32' ? `${name}.cmd` : name);
const missing = (name) => (fs.existsSync(bin(name)) ? false : `${name} is not installed`);
const { NODE_TEST_CONTEXT, ...env } = process.env;

test('the manifest says what a registry and its users need', () => {
  const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));
  assert.equal(manifest.license, 'MIT');
  assert.match(fs.readFileSync(path.join(root, 'LICENSE'), 'utf8'), /^MIT License/);
  assert.equal(manifest.type, 'commonjs');
  for (const key of ['repository', 'homepage', 'bugs']) assert.ok(manifest[key], key);
  assert.ok(manifest.files.includes('CHANGELOG.md'));
  assert.match(fs.readFileSync(path.join(root, 'CHANGELOG.md'), 'utf8'), new RegExp(`## \\[${manifest.version.replace(/\./g, '\\.')}\\]`));
});

test('publint reports nothing', { skip: missing('publint') }, () => {
  // wasm/browser.mjs, which the exports name, is generated (no compiler needed).
  const bundle = spawnSync(process.execPath, [path.join(root, 'wasm', 'bundle.js')], { encoding: 'utf8' });
  assert.equal(bundle.status, 0, bundle.stderr);
  const r = spawnSync(bin('publint'), ['--strict'], { cwd: root, env, encoding: 'utf8' });
  assert.equal(r.status, 0, r.stdout + r.stderr);
  assert.doesNotMatch(r.stdout, /Suggestions|Warnings|Errors/, r.stdout);
});

test('Are the Types Wrong? reports nothing for the packed package', { skip: missing('attw') }, () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-attw-'));
  try {
    // The files as `npm pack` picks them; the build scripts need not run.
    const r = spawnSync('npm', ['pack', '--ignore-scripts', '--silent', '--pack-destination', dir], { cwd: root, env, encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    const tarball = path.join(dir, r.stdout.trim().split('\n').pop());
    const a = spawnSync(bin('attw'), [tarball, '--no-color', '--no-emoji'], { cwd: root, env, encoding: 'utf8' });
    assert.equal(a.status, 0, a.stdout + a.stderr);
    assert.match(a.stdout, /No problems found/, a.stdout);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
