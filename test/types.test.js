'use strict';

// The type declarations, checked by the TypeScript compiler in strict mode:
// the usage files (CommonJS and ES module, with the misuses that must not
// compile), and a file written from the loaded module itself, so that every
// export and Package member that exists at run time is declared, getters as
// read-only properties and methods as functions; and the values the module
// returns, written as literals of their declared types, so that a property
// the declarations lack or a wrong type fails to compile.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const pkgdoc = require('..');
const { fixtures } = require('./helpers');

const root = path.join(__dirname, '..');
const tsc = path.join(root, 'node_modules', 'typescript-7', 'bin', 'tsc');
const skip = fs.existsSync(tsc) ? false : 'typescript is not installed';

function compile(files) {
  const flags = ['--noEmit', '--strict', '--module', 'nodenext', '--moduleResolution', 'nodenext', '--target', 'es2022', '--types', 'node'];
  const r = spawnSync(process.execPath, [tsc, ...flags, ...files], { cwd: root, encoding: 'utf8' });
  assert.equal(r.status, 0, `tsc failed:\n${r.stdout}${r.stderr}`);
}

test('the usage files compile with --strict', { skip }, () => {
  compile(['test/types/usage.ts', 'test/types/usage.mts']);
});

test('every run-time export and member is declared', { skip }, (t) => {
  const lines = [`import * as m from ${JSON.stringify(path.join(root, 'index.js'))};`, 'declare const pkg: m.Package;'];
  for (const [name, value] of Object.entries(pkgdoc)) {
    const isClass = typeof value === 'function' && Object.getOwnPropertyNames(value.prototype ?? {}).length > 1;
    if (isClass) lines.push(`m.${name} satisfies abstract new (...args: never[]) => m.${name};`);
    else if (typeof value === 'function') lines.push(`m.${name} satisfies (...args: never[]) => unknown;`);
    else if (typeof value === 'string') lines.push(`${JSON.stringify(value)} satisfies typeof m.${name};`);
    else {
      for (const [member, text] of Object.entries(value)) {
        lines.push(`m.${name}.${member} satisfies ${JSON.stringify(text)};`);
        lines.push(`m.${name}.${member} satisfies m.${name};`);
      }
    }
  }
  for (const [member, descriptor] of Object.entries(Object.getOwnPropertyDescriptors(pkgdoc.Package.prototype))) {
    if (member === 'constructor') continue;
    if (descriptor.get) {
      lines.push(`pkg.${member};`, '// @ts-expect-error a getter without a setter', `pkg.${member} = pkg.${member};`);
    } else {
      lines.push(`pkg.${member} satisfies (...args: never[]) => unknown;`);
    }
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-types-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'members.ts');
  fs.writeFileSync(file, lines.join('\n') + '\n');
  compile([file]);
});

// A document with every member that the records read.
const rich = {
  name: 'demo',
  description: 'd',
  readme: 'r',
  repository: ['git', 'git+https://example.com/demo.git'],
  maintainers: [{ name: 'a', email: 'a@example.com', url: 'https://example.com/a' }],
  'dist-tags': { latest: '1.0.0' },
  time: { created: '2020-01-01T00:00:00.000Z', unpublished: { versions: [] } },
  versions: {
    '1.0.0': {
      name: 'demo',
      version: '1.0.0',
      maintainers: [{ name: 'a' }],
      dist: {
        tarball: 't',
        shasum: 's',
        integrity: 'i',
        fileCount: 1,
        unpackedSize: 2,
        signatures: [{ sig: 's', keyid: 'k' }],
        attestations: { url: 'u', provenance: { predicateType: 'p' } },
      },
      funding: ['f'],
      scripts: { test: 't' },
      _npmUser: { name: 'a', email: 'e' },
      description: 'd',
      _hasShrinkwrap: true,
      os: ['linux'],
      cpu: ['x64'],
      libc: ['glibc'],
    },
  },
};

test('the values the module returns have their declared types', { skip }, (t) => {
  const { Package, getIn, detectSetPropertyPosition: set, detectDeletePropertyPosition: del } = pkgdoc;
  const bytes = Buffer.from(JSON.stringify(rich));
  const pkg = new Package(bytes);
  const values = [
    ['m.MetaInfo', pkg.getMetaInfo()],
    ['m.Version', pkg.getLatestVersion()],
    ['Record<string, m.Version>', pkg.versions],
    ['m.Human[]', pkg.maintainers],
    ['m.Repository', pkg.repository],
    ['string', new Package(Buffer.from('{"repository":"github:a/b"}')).repository],
    ['Record<string, string>', pkg.distTags],
    ['Record<string, string>', pkg.time],
    ['m.VersionDiff', pkg.diff(['0.0.1'])],
    ['m.PositionPair', pkg.readmePosition],
    ['m.PositionPair', pkg.getInPosition(['versions', '1.0.0'])],
    ['m.ValueSpan', getIn(bytes, ['name'])],
    ['m.SetPropertyPosition', set(bytes, ['dist-tags', 'next'])],
    ['m.SetPropertyPosition', set(Buffer.from('{"a":{}}'), ['a', 'b'])],
    ['m.SetPropertyPosition', set(bytes, ['name'])],
    ['m.SetPropertyPosition', set(bytes, ['name', 'x'])],
    ['m.DeletePropertyPosition', del(bytes, ['readme'])],
  ];
  for (const [name, doc] of fixtures()) {
    const real = new Package(doc);
    values.push(['m.MetaInfo', real.getMetaInfo()], ['m.Version | null', real.getLatestVersion()], [`m.Human[] | null`, real.maintainers]);
    values.push([`string | m.Repository | null`, real.repository]);
    if (name !== 'react') values.push(['m.VersionDiff', real.diff([])]);
  }
  const lines = [`import type * as m from ${JSON.stringify(path.join(root, 'index.js'))};`];
  values.forEach(([type, value], i) => {
    assert.notEqual(value, undefined, type);
    lines.push(`export const v${i}: ${type} = ${JSON.stringify(value)};`);
  });
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-types-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const file = path.join(dir, 'values.ts');
  fs.writeFileSync(file, lines.join('\n') + '\n');
  compile([file]);
});
