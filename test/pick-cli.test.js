'use strict';

// pkgdoc pick, run as a user runs it, against npm-pick-manifest.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const npmPickManifest = require('npm-pick-manifest');
const { fixtures } = require('./helpers');

const bin = path.join(__dirname, '..', 'bin', 'pkgdoc.js');
const fixture = path.join(__dirname, 'fixtures', 'express.json.gz');
const express = JSON.parse(fixtures().find(([name]) => name === 'express')[1]);

function run(...args) {
  const r = spawnSync(process.execPath, [bin, 'pick', ...args], { maxBuffer: 1 << 26 });
  return { status: r.status, stdout: r.stdout.toString(), stderr: r.stderr.toString() };
}

test('pick prints the version npm picks, or the manifest, from a gzipped file', () => {
  const cases = [
    [['^4'], {}],
    [['latest'], {}],
    [['*', '--before', '2015-01-01'], { before: '2015-01-01' }],
    [['>=3', '--node', 'v0.10.0'], { nodeVersion: 'v0.10.0' }],
  ];
  for (const [args, opts] of cases) {
    const expected = npmPickManifest(express, args[0], { ...opts });
    assert.deepEqual(run(fixture, ...args), { status: 0, stdout: `${expected.version}\n`, stderr: '' }, args.join(' '));
  }
  const json = run(fixture, '4.17.1', '--json');
  assert.deepEqual(JSON.parse(json.stdout), npmPickManifest(express, '4.17.1'));
});

test('pick exits 1 with npm message when nothing matches, 2 on a wrong command line', () => {
  assert.deepEqual(run(fixture, '^99'), { status: 1, stdout: '', stderr: 'pkgdoc: No matching version found for express@^99.\n' });
  for (const args of [[fixture], [fixture, '^4', '--before'], [fixture, '^4', '--before', 'soon'], ['--nope', fixture, '^4']]) {
    const r = run(...args);
    assert.equal(r.status, 2, args.join(' '));
    assert.match(r.stderr, /^pkgdoc: .*\nTry 'pkgdoc --help'\.\n$/);
  }
  assert.match(spawnSync(process.execPath, [bin, '--help']).stdout.toString(), /pick <file> <spec> \[--before <date>\]/);
});
