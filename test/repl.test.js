'use strict';

// What the REPL and TypeScript users see: util.inspect of a Package (its
// name, latest tag, number of versions and size, read when inspected and
// never throwing), and isPkgdocError.
const test = require('node:test');
const assert = require('node:assert/strict');
const util = require('node:util');
const fs = require('node:fs');
const path = require('node:path');
const pkgdoc = require('..');

const { Package, isPkgdocError } = pkgdoc;
const chalk = fs.readFileSync(path.join(__dirname, '..', 'examples', 'chalk.json'));

test('util.inspect of a Package shows its name, latest tag, number of versions and size', () => {
  const parsed = JSON.parse(chalk);
  const expected = { name: parsed.name, latest: parsed['dist-tags'].latest, versions: Object.keys(parsed.versions).length, size: chalk.length };
  assert.equal(util.inspect(new Package(chalk)), `Package ${util.inspect(expected)}`);
  const cases = [
    // What is missing or of another type shows as null or none.
    ['[1]', { name: null, latest: null, versions: 0 }],
    ['{"name":5,"dist-tags":{"latest":1},"versions":[]}', { name: null, latest: null, versions: 0 }],
    // A manifest that does not read as a Version still counts; a repeated version once.
    ['{"name":"p","dist-tags":{"latest":"2"},"versions":{"1":{"funding":{}},"2":{},"1":{}}}', { name: 'p', latest: '2', versions: 2 }],
  ];
  for (const [text, shown] of cases) {
    const bytes = Buffer.from(text);
    assert.equal(util.inspect(new Package(bytes)), `Package ${util.inspect({ ...shown, size: bytes.length })}`, text);
  }
  class Mine extends Package {}
  assert.match(util.inspect(new Mine(Buffer.from('{"name":"m"}'))), /^Mine \{ name: 'm',/);
  // The class and its prototype show as before.
  assert.match(util.inspect(Package), /Package/);
  assert.doesNotThrow(() => util.inspect(Package.prototype));
});

test('inspecting reads nothing until asked and never throws', () => {
  const bytes = Buffer.from('{"name":"lazy","versions":{}}');
  const pkg = new Package(bytes);
  bytes.write('"late"', 8);
  // Read when inspected: the bytes as they are then (WebAssembly keeps a
  // copy of them as they were at construction).
  assert.match(util.inspect(pkg), pkgdoc.backend === 'wasm' ? /name: 'lazy'/ : /name: 'late'/);
  // A prototype getter that throws shows as null.
  class Broken extends Package {
    get name() {
      throw new Error('no');
    }
  }
  assert.match(util.inspect(new Broken(bytes)), /^Broken \{ name: null,/);
});

test('isPkgdocError: the module\'s own errors, and nothing else', () => {
  const thrown = [];
  for (const f of [() => pkgdoc.getIn(Buffer.from('{'), ['a']), () => new Package(), () => pkgdoc.setProperty(Buffer.from('{}'), ['a', 'b'], '1'),
    () => pkgdoc.applyEdits(Buffer.from('{}'), [{ keyPath: ['a'], value: 'x' }])]) {
    try {
      f();
    } catch (error) {
      thrown.push(error);
    }
  }
  assert.equal(thrown.length, 4);
  for (const error of thrown) assert.ok(isPkgdocError(error), `${error.code}: ${error.message}`);
  const hostile = new Proxy(new Error('x'), { get: () => { throw new Error('trap'); } });
  for (const value of [new Error('x'), Object.assign(new Error('x'), { code: 'ENOENT' }), { code: 'InvalidArg', message: 'm' }, null, undefined, 'InvalidArg', hostile]) {
    assert.equal(isPkgdocError(value), false, util.inspect(value));
  }
});
