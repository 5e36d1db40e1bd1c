// One table of calls through the package entry, printed as a single JSON
// line, so that the answers of different Node-API hosts can be compared
// byte for byte (test/hosts.test.js runs it under node, bun and deno).
// Only host-neutral APIs here: node: modules that every host offers.
import * as pkgdoc from 'pkgdoc';
import { describe } from './describe.mjs';
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Run directly by `node --test test/` it is not a test file: stay quiet.
if (process.env.NODE_TEST_CONTEXT) process.exit(0);

const {
  Package,
  getIn,
  hasIn,
  detectSetPropertyPosition,
  detectDeletePropertyPosition,
  setProperty,
  deleteProperty,
  SetPropertyKind,
  DeletePropertyKind,
} = pkgdoc;

const chalk = readFileSync(new URL('../../examples/chalk.json', import.meta.url));
const b = (text) => Buffer.from(text);

// A document with every member that the records read, escapes, non-ASCII
// text and limits of the number fields; behind whitespace, so that Package
// offsets and view offsets differ.
const full = b(
  '\n ' +
    JSON.stringify({
      name: 'demo',
      description: 'caf\u00e9 \u{1f600} \\"quoted\\"',
      readme: '# demo\n\nline \u2028 two',
      repository: { type: 'git', url: 'git+https://example.com/demo.git' },
      maintainers: [{ name: 'a', email: 'a@example.com' }, { url: 'https://example.com/b' }],
      'dist-tags': { latest: '1.0.0', next: '2.0.0-rc.1', latest2: 'x' },
      time: { created: '2020-01-01T00:00:00.000Z', '1.0.0': '2020-01-02T00:00:00.000Z', unpublished: { time: 'x' } },
      versions: {
        '1.0.0': {
          name: 'demo',
          version: '1.0.0',
          maintainers: [{ name: 'a' }],
          dist: {
            tarball: 'https://example.com/demo-1.0.0.tgz',
            shasum: 'abc',
            integrity: 'sha512-xyz',
            fileCount: 4294967295,
            unpackedSize: 0,
            signatures: [{ sig: 's', keyid: 'k' }],
            attestations: { url: 'https://example.com/att', provenance: { predicateType: 'p' } },
          },
          funding: ['https://example.com/fund'],
          scripts: { test: 'node test.js', build: 'make' },
          _npmUser: { name: 'a', email: 'a@example.com' },
          description: 'first',
          _hasShrinkwrap: false,
          os: ['linux'],
          cpu: ['x64', 'arm64'],
          libc: ['glibc'],
          unread: { anything: [1, 2, 3] },
        },
        '2.0.0-rc.1': { name: 'demo', version: '2.0.0-rc.1', funding: { url: 'https://example.com/fund' } },
      },
    }, null, 2),
);

function descriptors(object) {
  return Object.entries(Object.getOwnPropertyDescriptors(object)).map(([name, d]) => [
    name,
    'get' in d ? 'getter' : typeof d.value,
    d.enumerable,
    !!d.set,
  ]);
}

const calls = {
  'exports (CommonJS order)': () => Object.keys(pkgdoc.default),
  'exports (ES names)': () => Object.keys(pkgdoc).sort(),
  'one module for import and require': () => createRequire(import.meta.url)('pkgdoc') === pkgdoc.default,
  'export types': () => Object.entries(pkgdoc.default).map(([k, v]) => [k, typeof v]),
  SetPropertyKind: () => descriptors(SetPropertyKind).concat([Object.entries(SetPropertyKind)]),
  DeletePropertyKind: () => descriptors(DeletePropertyKind).concat([Object.entries(DeletePropertyKind)]),
  'Package.prototype': () => descriptors(Package.prototype).sort(),
  'Package.name and length': () => [Package.name, Package.length],

  'getIn found': () => getIn(b('{"a": {"b": [1, 2] }, "c": 3}'), ['a', 'b']),
  'getIn missing': () => getIn(b('{"a": {"b": 1}}'), ['a', 'x']),
  'getIn through a subarray': () => getIn(b('xx{"a":"v"}yy').subarray(2, 11), ['a']),
  'getIn on a Uint8Array': () => getIn(new TextEncoder().encode('{"\u00e9":true}'), ['\u00e9']),
  'getIn escaped name': () => getIn(b('{"\\u0061":1}'), ['a']),
  'getIn into a number': () => getIn(b('{"a":1}'), ['a', 'b']),
  'getIn malformed': () => getIn(b('{"a":1,}'), ['b']),
  'getIn invalid UTF-8': () => getIn(b('{"\xff":1}').fill(0xff, 2, 3), ['a']),
  'getIn empty key path': () => getIn(b('{}'), []),
  'getIn number in key path': () => getIn(b('{}'), ['a', 1]),
  'getIn key path not an array': () => getIn(b('{}'), 'a'),
  'getIn bytes a string': () => getIn('{}', ['a']),
  'getIn no arguments': () => getIn(),
  'hasIn true': () => hasIn(b('{"a":{"b":null}}'), ['a', 'b']),
  'hasIn false': () => hasIn(b('{"a":{}}'), ['a', 'b']),
  'hasIn into an array': () => hasIn(b('[1]'), ['a']),

  'set position update': () => detectSetPropertyPosition(b('{"a": 1 , "b": 2}'), ['a']),
  'set position add': () => detectSetPropertyPosition(b('{"a":{"x":1,"y":2}}'), ['a', 'z']),
  'set position add to empty': () => detectSetPropertyPosition(b('{"a":{ }}'), ['a', 'z']),
  'set position no parent': () => detectSetPropertyPosition(b('{}'), ['a', 'z']),
  'set position parent not object': () => detectSetPropertyPosition(b('{"a":[]}'), ['a', 'z']),
  'delete position only': () => detectDeletePropertyPosition(b('{ "a":1 }'), ['a']),
  'delete position start': () => detectDeletePropertyPosition(b('{"a":1, "b":2}'), ['a']),
  'delete position middle': () => detectDeletePropertyPosition(b('{"a":1, "b":2}'), ['b']),
  'delete position missing': () => detectDeletePropertyPosition(b('{"a":1}'), ['z']),
  'delete position malformed': () => detectDeletePropertyPosition(b('{"a" 1}'), ['a']),

  'setProperty update': () => setProperty(b('{"a": 1, "b": 2}'), ['b'], '[true]'),
  'setProperty add pretty': () => setProperty(b('{\n  "a": {\n    "x": 1\n  }\n}'), ['a', 'y'], b('"\u00e9"')),
  'setProperty add to empty': () => setProperty(b('{}'), ['k'], 'null'),
  'setProperty no parent': () => setProperty(b('{}'), ['a', 'b'], '1'),
  'setProperty parent not object': () => setProperty(b('{"a":2}'), ['a', 'b'], '1'),
  'setProperty bad value': () => setProperty(b('{}'), ['a'], '1 2'),
  'setProperty value of another type': () => setProperty(b('{}'), ['a'], 1),
  'deleteProperty first': () => deleteProperty(b('{"a":1,"b":2}'), ['a']),
  'deleteProperty last pretty': () => deleteProperty(b('{\n  "a": 1,\n  "b": 2\n}'), ['b']),
  'deleteProperty missing': () => deleteProperty(b('{"a":1}'), ['z']),

  'chalk getters': () => {
    const pkg = new Package(chalk);
    return [pkg.name, pkg.description, pkg.readme, pkg.distTags, pkg.isUnpublished, pkg.maintainers, pkg.repository, pkg.readmePosition];
  },
  'chalk time': () => new Package(chalk).time,
  'chalk getInPosition': () => new Package(chalk).getInPosition(['versions', '5.0.0', 'dist']),
  'chalk getLatestVersion': () => new Package(chalk).getLatestVersion(),
  'chalk getMetaInfo': () => new Package(chalk).getMetaInfo(),
  'chalk diff': () => new Package(chalk).diff(['0.1.0', '5.0.0', '6.0.1', 'gone', 'gone']),
  'chalk versions': () => new Package(chalk).versions,

  'full getters': () => {
    const pkg = new Package(full);
    return [pkg.name, pkg.description, pkg.readme, pkg.distTags, pkg.time, pkg.isUnpublished, pkg.maintainers, pkg.repository, pkg.readmePosition];
  },
  'maintainers that do not read': () => {
    const pkg = new Package(b('{"maintainers": [{"name": 1}, {"name": "b"}, "c"]}'));
    return [pkg.maintainers, describe(() => pkg.getMetaInfo())];
  },
  'full getLatestVersion': () => new Package(full).getLatestVersion(),
  'full getMetaInfo': () => new Package(full).getMetaInfo(),
  'full diff': () => new Package(full).diff(['2.0.0-rc.1', '0.0.1']),
  'full getInPosition': () => new Package(full).getInPosition(['versions', '1.0.0', 'dist', 'fileCount']),
  'full versions': () => new Package(full).versions,
  'full without the object funding': () => new Package(deleteProperty(full, ['versions', '2.0.0-rc.1', 'funding'])).versions,

  'Package empty': () => new Package(b('')),
  'Package trailing bytes': () => new Package(b('{"a":1} x')),
  'Package invalid UTF-8': () => new Package(b('{"a":"\xc3"}').fill(0xc3, 6, 7)),
  'Package not a view': () => new Package({}),
  // Deno reports an undefined new.target for a plain call; the constructor
  // must refuse it there too rather than wrap the global object.
  'Package called without new': () => {
    const result = Package(b('{"name":"global"}'));
    return result === globalThis ? `the global object, named ${Package.prototype.__lookupGetter__('name').call(globalThis)}` : result;
  },
  // Every member, getters and methods, on receivers that are not Packages:
  // each host must reach the module's own check.
  'Package members on other receivers': () => {
    const custom = Symbol.for('nodejs.util.inspect.custom');
    const receivers = [{}, undefined, new Map(), Package.prototype];
    return Reflect.ownKeys(Package.prototype)
      .filter((key) => key !== 'constructor' && key !== custom)
      .map((key) => {
        const d = Object.getOwnPropertyDescriptor(Package.prototype, key);
        // Hosts describe Symbol.dispose differently.
        return [key === Symbol.dispose ? '[Symbol.dispose]' : String(key), receivers.map((self) => describe(() => Reflect.apply(d.get || d.value, self, [[]])))];
      });
  },
  // The indexed form, in memory and as files through the host's positioned
  // reads: one large enough that the native build reads it by parts, and
  // one of plain JSON.
  'Package indexed and opened': () => {
    const versions = {};
    for (let i = 0; i < 600; i++) versions[`${i % 7}.${i}.0`] = { name: 'big', version: `${i % 7}.${i}.0`, description: 'x'.repeat(100 + (i % 50)) };
    const bytes = b(JSON.stringify({ name: 'big', 'dist-tags': { latest: '3.598.0' }, versions }));
    const indexed = new Package(bytes).toIndexed();
    const ask = (pkg) => [pkg.pickManifest('^2').version, pkg.manifest('1.596.0').description.length, pkg.pickManifest('latest').version,
      Object.keys(pkg.versions).length, pkg.getMetaInfo().versionKeys.length, pkg.applyEdits([{ keyPath: ['name'], value: '"b"' }], { indexed: true }).length];
    const dir = mkdtempSync(join(tmpdir(), 'pkgdoc-smoke-'));
    try {
      writeFileSync(join(dir, 'big.indexed'), indexed);
      writeFileSync(join(dir, 'chalk.json'), chalk);
      const opened = Package.open(join(dir, 'big.indexed'));
      const answers = [indexed.length > 65536, ask(Package.fromIndexed(indexed)), ask(opened)];
      opened.close();
      answers.push(describe(() => opened.name), Package.open(join(dir, 'chalk.json')).pickManifest('^5').version);
      try {
        Package.open(join(dir, 'none'));
      } catch (error) {
        answers.push(error.code);
      }
      return answers;
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  },
  'Package diff of numbers': () => new Package(chalk).diff([1]),
  'Package getInPosition empty': () => new Package(chalk).getInPosition([]),
  'Package offsets in a subarray': () => {
    const view = b('....{"readme": 5}....').subarray(4, 17);
    return [new Package(view).readmePosition, new Package(view).getInPosition(['readme'])];
  },
};

// Where hosts are known to differ (docs/platforms.md, "Supported hosts"):
// reported apart, for the test to check against what the documentation says.
const gaps = {};

const results = {};
for (const [label, fn] of Object.entries(calls)) results[label] = describe(fn);
// Which build answered: every host loads the same one as Node.js.
results.backend = pkgdoc.backend;
results.gaps = {};
for (const [label, fn] of Object.entries(gaps)) results.gaps[label] = describe(fn);
process.stdout.write(JSON.stringify(results) + '\n');
