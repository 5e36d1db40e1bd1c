'use strict';

// docs/api.md is generated from the comments of index.d.ts by `npm run docs`;
// a change to either that is not carried over to the other fails here.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');

test('docs/api.md is what npm run docs makes from index.d.ts', (t) => {
  const out = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-docs-'));
  t.after(() => fs.rmSync(out, { recursive: true, force: true }));
  const typedoc = path.join(root, 'node_modules', 'typedoc', 'bin', 'typedoc');
  const r = spawnSync(process.execPath, [typedoc, '--out', out, '--logLevel', 'Warn'], { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, `typedoc failed:\n${r.stdout}${r.stderr}`);
  const made = fs.readFileSync(path.join(out, 'api.md'), 'utf8');
  const kept = fs.readFileSync(path.join(root, 'docs', 'api.md'), 'utf8');
  assert.ok(made === kept, 'docs/api.md is stale: run `npm run docs` and commit the result');
});
