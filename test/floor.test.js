'use strict';

// Every Linux binary built here and every prebuilt one to be shipped needs
// no symbol version above the floor; the Windows ones need no DLL that
// Windows lacks.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { aboveFloor, foreignImports, format, newer } = require('./floor');

const root = path.join(__dirname, '..');
const skip = spawnSync('readelf', ['--version']).status === 0 ? false : 'readelf is not installed';
const skipPe = spawnSync('objdump', ['--version']).status === 0 ? false : 'objdump is not installed';

function binaries() {
  const out = [];
  const built = path.join(root, 'build', 'Release', 'pkgdoc.node');
  if (fs.existsSync(built)) out.push(built);
  const prebuilds = path.join(root, 'prebuilds');
  if (fs.existsSync(prebuilds)) {
    for (const dir of fs.readdirSync(prebuilds)) {
      for (const f of fs.readdirSync(path.join(prebuilds, dir))) {
        if (f.endsWith('.node')) out.push(path.join(prebuilds, dir, f));
      }
    }
  }
  return out;
}

test('version comparison', () => {
  assert.equal(newer('3.4.29', '3.4.25'), true);
  assert.equal(newer('3.4.3', '3.4.25'), false);
  assert.equal(newer('2.28', '2.28'), false);
  assert.equal(newer('1.3.11.1', '1.3.11'), true);
  assert.equal(newer('2.2.5', '2.28'), false);
});

test('the Linux binaries need nothing above the floor', { skip }, () => {
  const files = binaries().filter((f) => format(f) === 'elf');
  assert.ok(files.length > 0, 'the addon is built');
  for (const file of files) assert.deepEqual(aboveFloor(file), [], path.relative(root, file));
});

test('the Windows binaries import only system DLLs', { skip: skipPe }, (t) => {
  const files = binaries().filter((f) => format(f) === 'pe');
  if (files.length === 0) return t.skip('no Windows binary is built here');
  for (const file of files) assert.deepEqual(foreignImports(file), [], path.relative(root, file));
});
