'use strict';

// Host faults, for real: the test-only build counts every host call and can
// make the Nth fail with a chosen status (test/fault/build.sh; the controls
// are described in src/binding/fault.cpp).
const test = require('node:test');
const assert = require('node:assert/strict');
const { Worker } = require('worker_threads');
const { faultBuild } = require('./builds');

const addon = faultBuild();
const m = require(addon);
const { Package } = m;

const NAMES = [
  'Ok', 'InvalidArg', 'ObjectExpected', 'StringExpected', 'NameExpected', 'FunctionExpected',
  'NumberExpected', 'BooleanExpected', 'ArrayExpected', 'GenericFailure', 'PendingException',
  'Cancelled', 'EscapeCalledTwice', 'HandleScopeMismatch', 'CallbackScopeMismatch', 'QueueFull',
  'Closing', 'BigintExpected', 'DateExpected', 'ArrayBufferExpected',
  'DetachableArraybufferExpected', 'WouldDeadlock', 'NoExternalBuffersAllowed',
];
const statusName = (n) => (n < NAMES.length ? NAMES[n] : 'Unknown');
const GENERIC = 9;
const PENDING = 10;
const GONE = /buffer was detached, transferred or resized/;

const DOC = Buffer.from(
  '{"name":"p","readme":"r","repository":{"type":"git","url":"u"},"maintainers":[{"name":"m"}],' +
    '"dist-tags":{"latest":"1.0.0"},"time":{"1.0.0":"t","unpublished":{}},' +
    '"versions":{"1.0.0":{"name":"p","version":"1.0.0","dist":{"tarball":"t","fileCount":1},' +
    '"scripts":{"a":"b"},"_hasShrinkwrap":false},"0.9.0":{}}}',
);

// Runs fn with call n armed to fail; gives the outcome and the host calls made.
function faulted(fn, n, status, after = false) {
  m.__fault(n, status, after);
  const outcome = {};
  try {
    outcome.value = fn();
  } catch (e) {
    outcome.error = e;
  }
  outcome.calls = m.__fault(0);
  return outcome;
}

function countCalls(fn) {
  return faulted(fn, 0, 0).calls;
}

// Every host call of `fn`, failed in turn with each status: the outcome is
// the normal result, or a plain Error whose code names the status, or (for
// PendingException) nothing at all. Gives the messages seen.
function walk(label, fn, statuses = [GENERIC, PENDING, 23, 1024]) {
  const normal = fn();
  const total = countCalls(fn);
  assert.ok(total > 0, label);
  const messages = new Set();
  for (const status of statuses) {
    for (let n = 1; n <= total; n++) {
      const { value, error, calls } = faulted(fn, n, status);
      const where = `${label}: call ${n} of ${total} failing with ${status}`;
      assert.ok(calls >= n, `${where}: the fault was not reached`);
      if (error === undefined) {
        if (status === PENDING && value === undefined) continue;
        assert.deepEqual(value, normal, `${where}: a result other than the normal one`);
        continue;
      }
      assert.ok(error instanceof Error, `${where}: threw ${error}`);
      assert.equal(Object.getPrototypeOf(error), Error.prototype, `${where}: ${error}`);
      // Reading the Package's view back is the one step whose failure counts
      // as the buffer being gone.
      if (error.code === 'InvalidArg' && GONE.test(error.message)) continue;
      assert.equal(error.code, statusName(status), `${where}: ${error.message}`);
      assert.notEqual(status, PENDING, `${where}: PendingException threw ${error.message}`);
      messages.add(error.message);
    }
  }
  // Nothing is left armed or pending: the call works again.
  assert.deepEqual(fn(), normal, label);
  return messages;
}

function includesAll(seen, expected, label) {
  for (const message of expected) assert.ok(seen.has(message), `${label}: never saw ${JSON.stringify(message)} in ${JSON.stringify([...seen])}`);
}

test('the controls are non-enumerable: the seven exports stay as they are', () => {
  assert.deepEqual(Object.keys(m), [
    'getIn', 'hasIn', 'SetPropertyKind', 'DeletePropertyKind',
    'detectSetPropertyPosition', 'detectDeletePropertyPosition', 'Package',
  ]);
  for (const control of ['__fault', '__packages']) {
    assert.equal(typeof m[control], 'function');
    assert.equal(Object.getOwnPropertyDescriptor(m, control).enumerable, false);
  }
  // A getIn is a handful of host calls, all counted.
  assert.ok(countCalls(() => m.getIn(DOC, ['name'])) >= 10);
});

test('a failing host call carries its status by name; 23 and above are Unknown', () => {
  const fn = () => m.getIn(DOC, ['name']);
  for (const status of [...NAMES.keys(), 23, 24, 100, 1024, 65535]) {
    const { value, error } = faulted(fn, 1, status);
    if (status === 0) {
      assert.deepEqual(value, { start: 8, end: 11 });
    } else if (status === PENDING) {
      // The exception that made the call fail is still pending, so nothing
      // more is thrown: here there is none, and the call returns nothing.
      assert.equal(error, undefined);
      assert.equal(value, undefined);
    } else {
      assert.equal(Object.getPrototypeOf(error), Error.prototype);
      assert.equal(error.code, statusName(status), `status ${status}`);
      assert.equal(error.message, 'Failed to initialize napi function call.');
      assert.equal(error.cause, undefined);
    }
  }
});

test('every host call of the functions fails cleanly, with the step named', () => {
  const common = [
    'Failed to initialize napi function call.',
    'Get TypedArray info failed',
    'Failed to check given napi value is array',
    'Failed to get Array length',
    'Failed to get element with index `0`',
    'Failed to get element with index `1`',
  ];
  includesAll(walk('getIn', () => m.getIn(DOC, ['versions', '1.0.0'])), [
    ...common,
    'Failed to create napi Object',
    'Failed to create property key with `start`',
    'Failed to set property with field `start`',
    'Failed to create property key with `end`',
    'Failed to set property with field `end`',
  ], 'getIn');
  includesAll(walk('getIn absent', () => m.getIn(DOC, ['nope'])), ['Failed to get napi Null'], 'getIn absent');
  includesAll(walk('hasIn', () => m.hasIn(DOC, ['name'])), ['Failed to get napi Boolean'], 'hasIn');
  includesAll(walk('detectSetPropertyPosition', () => m.detectSetPropertyPosition(DOC, ['dist-tags', 'beta'])), [
    ...common,
    'Failed to create napi Object',
    'Failed to create napi String',
    'Failed to set property with field `kind`',
    'Failed to set property with field `previous`',
    'Failed to set property with field `end`',
  ], 'detectSetPropertyPosition');
  includesAll(walk('detectDeletePropertyPosition', () => m.detectDeletePropertyPosition(DOC, ['readme'])), [
    'Failed to create property key with `kind`',
    'Failed to set property with field `start`',
  ], 'detectDeletePropertyPosition');
});

test('every host call of construction and of the members fails cleanly, with the step named', () => {
  const unwrap = 'Failed to unwrap exclusive reference of `Package` type from napi value';
  const pkg = new Package(DOC);
  includesAll(walk('construction', () => Object.keys(new Package(DOC))), [
    'Failed to initialize napi function call.',
    'Get TypedArray info failed',
    'Failed to initialize class `constructor`',
  ], 'construction');
  includesAll(walk('name', () => pkg.name), [unwrap, 'Failed to create napi String'], 'name');
  includesAll(walk('distTags', () => pkg.distTags), [
    'Failed to create napi Object',
    'Failed to create property key with `latest`',
    'Failed to set property with field `latest`',
  ], 'distTags');
  includesAll(walk('readmePosition', () => pkg.readmePosition), [
    'Failed to create napi Array',
    'Failed to set element with index `0`',
    'Failed to set element with index `1`',
    'Failed to create napi Number',
  ], 'readmePosition');
  includesAll(walk('getInPosition', () => pkg.getInPosition(['readme'])), ['Failed to get element with index `0`'], 'getInPosition');
  includesAll(walk('isUnpublished', () => pkg.isUnpublished), ['Failed to get napi Boolean'], 'isUnpublished');
  includesAll(walk('versions', () => pkg.versions), [
    'Failed to set property with field `1.0.0`',
    'Failed to set property with field `dist`',
    'Failed to create property key with `fileCount`',
    'Failed to set property with field `hasShrinkwrap`',
    'Failed to create property key with `a`',
    'Failed to set property with field `a`',
    'Failed to create napi String',
  ], 'versions');
  includesAll(walk('getLatestVersion', () => pkg.getLatestVersion()), ['Failed to set property with field `tarball`'], 'getLatestVersion');
  includesAll(walk('getVersion', () => pkg.getVersion('1.0.0')), ['Failed to get string value', 'Failed to set property with field `tarball`'], 'getVersion');
  includesAll(walk('abbreviate', () => pkg.abbreviate()), ['Failed to create a Buffer'], 'abbreviate');
  includesAll(walk('abbreviate({ time })', () => pkg.abbreviate({ time: true })), ['Failed to read the options'], 'abbreviate({ time })');
  includesAll(walk('manifest', () => pkg.manifest('1.0.0')), ['Failed to read the options', 'Failed to parse the manifest'], 'manifest');
  for (const [wanted, opts] of [['latest', {}], ['*', { before: '2030-01-01', nodeVersion: 'v1.0.0' }], ['>=0.9.0 <1', { avoid: '1.x', avoidStrict: true }], ['^0.9', { avoid: new String('1.x') }]]) {
    // Held, each pick answers with the object the first one made.
    const label = `pickManifest ${wanted}`;
    includesAll(walk(label, () => pkg.pickManifest(wanted, opts)), ['Failed to read the options', 'Failed to keep the manifest'], label);
  }
  // The first pick of each Package builds its index and reports its memory,
  // then makes the winner and keeps it; a failure there leaves no index or
  // winner behind, so the next pick builds them again.
  const probe = new Package(DOC);
  const unpicked = [probe, ...Array.from({ length: 4 * countCalls(() => probe.pickManifest('latest')) + 8 }, () => new Package(DOC))];
  let picks = 1;
  includesAll(walk('first pickManifest', () => unpicked[picks++].pickManifest('latest')), [
    'Failed to report the memory of the version index', 'Failed to parse the manifest', 'Failed to keep the manifest',
  ], 'first pickManifest');
  // npm's errors for specifiers read through the host's URL, and a URIError.
  // A remote read by the host's URL, the first parse throwing in the scp form.
  // A version that is not there: npm's error with its properties.
  const specs = [['workspace:*', 'Failed to read the wanted spec'], ['github:a/b#semver:%ZZ', 'Failed to create an Error'],
    ['https://github.com/a/b#x::y', 'Failed to read the wanted spec'], ['git@gist.github.com:abc#x::y', 'Failed to read the wanted spec'],
    ['2.0.0', 'Failed to set a property', 'Failed to throw an Error']];
  for (const [wanted, ...expected] of specs) {
    const npmError = () => {
      try {
        return pkg.pickManifest(wanted);
      } catch (error) {
        if (['EUNSUPPORTEDPROTOCOL', 'ETARGET'].includes(error.code) || error instanceof URIError || /^cannot override/.test(error.message)) {
          return { class: error.constructor.name, message: error.message, ...error };
        }
        throw error;
      }
    };
    includesAll(walk(`pickManifest ${wanted}`, npmError), [...expected, 'Failed to get the global object'], wanted);
  }
  const policy = { abbreviate: { time: true }, tarballs: { from: 't', to: 'u' }, versions: { before: '2020-01-01', exclude: '0.9.x' }, omit: ['readme'] };
  includesAll(walk('transform', () => pkg.transform(policy)), [
    'Failed to read the options', 'Failed to get the global object', 'Failed to parse a time',
    'Failed to get element with index `0`', 'Failed to create a Buffer',
  ], 'transform');
  // The native method behind the edits: a word of flags and the packed
  // edits (one set of ["x"] to 1, as lib/edit.js packs it), on the
  // Package's bytes or on a view given after them; a failing list, whose
  // error names the edit; or nothing.
  const u32 = (n) => {
    const b = Buffer.alloc(4);
    b.writeUInt32LE(n);
    return b;
  };
  const text = (t) => Buffer.concat([u32(Buffer.byteLength(t)), Buffer.from(t)]);
  const packed = Buffer.concat([u32(1), u32(1), u32(0), u32(1), text('x'), text('"x"'), text('1')]);
  const readEdits = ['Failed to read the edits', 'Get TypedArray info failed', 'Failed to create a Buffer'];
  includesAll(walk('applyEdits', () => pkg.applyEdits(packed)), readEdits, 'applyEdits');
  includesAll(walk('applyEdits on a view', () => pkg.applyEdits(packed, Buffer.from('{}'))), readEdits, 'applyEdits on a view');
  walk('applyEdits()', () => pkg.applyEdits());
  // Flag 2: the result in the indexed form.
  const packedIndexed = Buffer.concat([u32(3), packed.subarray(4)]);
  includesAll(walk('applyEdits indexed', () => pkg.applyEdits(packedIndexed)), readEdits, 'applyEdits indexed');
  includesAll(walk('maintainers', () => pkg.maintainers), ['Failed to set element with index `0`'], 'maintainers');
  includesAll(walk('getMetaInfo', () => pkg.getMetaInfo()), [
    'Failed to create napi Object',
    'Failed to create napi Array',
    'Failed to set property with field `repository`',
    'Failed to set property with field `maintainers`',
    'Failed to set property with field `distTags`',
    'Failed to set property with field `time`',
    'Failed to set property with field `isUnpublished`',
    'Failed to set property with field `versionKeys`',
    'Failed to set element with index `1`',
  ], 'getMetaInfo');
  // In a registry's order most of the summary comes after the versions.
  const registry = new Package(Buffer.from(
    '{"name":"p","dist-tags":{"latest":"1.0.0"},"versions":{"1.0.0":{},"0.9.0":{}},' +
      '"time":{"1.0.0":"t","unpublished":{},"0.9.0":"u"},"maintainers":[{"name":"m"}],"readme":"r","repository":{"type":"git"}}',
  ));
  includesAll(walk('getMetaInfo in a registry\'s order', () => registry.getMetaInfo()), [
    'Failed to create napi Object',
    'Failed to create property key with `1.0.0`',
    'Failed to set property with field `0.9.0`',
    'Failed to set property with field `time`',
    'Failed to set property with field `readme`',
    'Failed to set element with index `1`',
  ], 'getMetaInfo in a registry\'s order');
  // Disposing of a fresh Package (made before the walk), twice: its hidden
  // bytes property is gone. A fault that leaves it in place must throw,
  // unless an exception is pending (then the result is nothing).
  // Half of them picked from first, so that their index is freed too.
  const fresh = Array.from({ length: 400 }, (_, i) => {
    const p = new Package(DOC);
    if (i % 2) p.pickManifest('latest');
    return p;
  });
  let used = 0;
  const disposing = () => {
    const p = fresh[used];
    used += 2;
    p[Symbol.dispose]();
    p[Symbol.dispose]();
    return Object.getOwnPropertySymbols(p).length === 0 ? 'released' : undefined;
  };
  if (typeof Symbol.dispose === 'symbol') {
    for (const start of [0, 1]) {
      used = start;
      assert.equal(disposing(), 'released');
      includesAll(walk('dispose', disposing), [unwrap, 'Failed to dispose of the Package'], 'dispose');
    }
    // Every one now, those a fault left undisposed too, so that their
    // finalisers make no host calls later, in another test's count.
    for (const p of [...fresh, ...unpicked]) p[Symbol.dispose]();
  }
  // The indexed form: written, read, and read by parts through a reader.
  const indexed = pkg.toIndexed();
  includesAll(walk('toIndexed', () => pkg.toIndexed()), [unwrap, 'Failed to create a Buffer'], 'toIndexed');
  // A pending exception leaves the call without a result.
  includesAll(walk('fromIndexed', () => Package.fromIndexed(indexed)?.name), ['Failed to construct a Package from the indexed form'], 'fromIndexed');
  const byParts = () => {
    const bytes = Buffer.alloc(indexed.length);
    indexed.copy(bytes, DOC.length, DOC.length);
    return Package.fromIndexed(bytes, (start, end) => indexed.copy(bytes, start, start, end));
  };
  for (const [label, fn] of [['pickManifest by parts', (p) => p.pickManifest('latest')], ['manifest by parts', (p) => p.manifest('1.0.0')], ['name by parts', (p) => p.name]]) {
    includesAll(walk(label, () => { const p = byParts(); return p && fn(p); }), ['Failed to read the file of this Package'], label);
  }
  includesAll(walk('diff', () => pkg.diff(['1.0.0', '0.1.0'])), [
    'Failed to check given napi value is array',
    'Failed to get element with index `1`',
    'Failed to create napi Array',
    'Failed to set element with index `0`',
    'Failed to set element with index `1`',
    'Failed to set property with field `addedVersions`',
    'Failed to set property with field `removedVersions`',
  ], 'diff');
});

test('a fault inside the throw sequence ends the call without a crash', () => {
  // The calls fail by content, so the throw sequence itself is walked: a
  // reader error, and an edit's error with its cause and index.
  const text = Buffer.from('{"a":1}');
  const pkg = new m.Package(text);
  const u32 = (n) => Buffer.from(new Uint32Array([n]).buffer);
  const field = (t) => Buffer.concat([u32(Buffer.byteLength(t)), Buffer.from(t)]);
  const failing = Buffer.concat([u32(1), u32(1), u32(0), u32(1), field('x'), field('"x"'), field('{')]);
  const cases = [
    [() => m.getIn(text, ['a', 'b']), { code: 'InvalidArg', message: /^invalid type: integer `1`, expected a JSON object/ }],
    [() => pkg.applyEdits(failing), (e) => e.code === 'InvalidArg' && e.index === 0 && /^edit 0: valueText is not one JSON value: EOF/.test(e.message) &&
      e.cause.code === 'InvalidArg' && /^valueText/.test(e.cause.message)],
  ];
  for (const [fn, expected] of cases) {
    const total = countCalls(() => assert.throws(fn));
    let thrown = 0;
    let silent = 0;
    for (const status of [GENERIC, PENDING, 1024]) {
      for (let n = 1; n <= total; n++) {
        const { value, error } = faulted(fn, n, status);
        if (error === undefined) {
          assert.equal(value, undefined);
          silent++;
        } else {
          assert.ok(error instanceof Error, String(error));
          thrown++;
        }
      }
    }
    assert.ok(thrown > 0 && silent > 0);
    assert.throws(fn, expected);
  }
  // So that its finaliser makes no host calls later, in another test's count.
  if (typeof Symbol.dispose === 'symbol') pkg[Symbol.dispose]();
});

test('a pending exception wins over the error of the call that failed', () => {
  const mine = new RangeError('mine');
  let at = 0;
  let ran = 0;
  const keys = ['name'];
  Object.defineProperty(keys, 0, {
    get() {
      ran++;
      at = m.__fault(); // the number of the host call that runs this getter
      throw mine;
    },
  });
  const fn = () => m.getIn(DOC, keys);
  const plain = faulted(fn, 0, 0);
  assert.equal(plain.error, mine);
  assert.ok(at > 0);
  // The element read runs the getter and fails; whatever status it reports,
  // the getter's exception is what JavaScript sees.
  for (const status of [1, GENERIC, PENDING, 23, 1024]) {
    assert.equal(faulted(fn, at, status, true).error, mine, `status ${status}`);
  }
  // Failed without being made, the read runs no JavaScript, and the module's
  // own error is thrown.
  const before = ran;
  const { error } = faulted(fn, at, 1024);
  assert.equal(ran, before);
  assert.equal(error.code, 'Unknown');
  assert.equal(error.message, 'Failed to get element with index `0`');
});

// Loads the fault build in a fresh worker with call n of its registration
// armed; resolves with what the worker saw, once it has exited (so that its
// teardown counts nothing for the next load).
function loadInWorker(n, status) {
  const code = `
    const { parentPort, workerData } = require('worker_threads');
    let out;
    try {
      out = { keys: Object.keys(require(workerData)) };
    } catch (e) {
      out = { plain: Object.getPrototypeOf(e) === Error.prototype, message: e.message, code: e.code,
              cause: e.cause && { message: e.cause.message, code: e.cause.code } };
    }
    parentPort.postMessage(out);`;
  return new Promise((resolve, reject) => {
    m.__fault(n, status);
    const worker = new Worker(code, { eval: true, workerData: addon });
    let seen;
    worker.once('message', (out) => (seen = out));
    worker.once('error', reject);
    worker.once('exit', () => resolve({ ...seen, calls: m.__fault(0) }));
  });
}

test('a failing registration step fails the load with an error naming the export', async () => {
  const whole = await loadInWorker(0, 0);
  assert.equal(whole.keys.length, 7);
  const causes = new Set();
  const methods = Object.getOwnPropertyNames(Package.prototype).filter((name) => {
    const d = Object.getOwnPropertyDescriptor(Package.prototype, name);
    return name !== 'constructor' && !d.get;
  });
  assert.ok(methods.includes('pickManifest'));
  // The calls of a load and of the worker's teardown; failing one of the
  // latter leaves the load whole.
  for (let n = 1; n <= whole.calls; n++) {
    const out = await loadInWorker(n, GENERIC);
    if (out.keys) {
      assert.equal(out.keys.length, 7);
      continue;
    }
    assert.ok(out.plain, JSON.stringify(out));
    assert.equal(out.code, 'GenericFailure', JSON.stringify(out));
    assert.match(out.message, /^Failed to (register|set|keep) (export|class) `(getIn|hasIn|SetPropertyKind|DeletePropertyKind|detectSetPropertyPosition|detectDeletePropertyPosition|Package)`$/);
    assert.equal(out.cause.code, 'GenericFailure');
    causes.add(out.cause.message);
  }
  includesAll(causes, [
    'Failed to register function `get_in`',
    'Failed to register function `has_in`',
    'Failed to register function `detect_set_property_position`',
    'Failed to register function `detect_delete_property_position`',
    'Failed to create napi object',
    'Failed to defined enum `SetPropertyKind\0`',
    'Failed to defined enum `DeletePropertyKind\0`',
    ...(typeof Symbol.dispose === 'symbol' ? ['Failed to get `Symbol.dispose`', 'Failed to register method `[Symbol.dispose]`'] : []),
    'Failed to define class `Package`',
    'Failed to get the prototype of class `Package`',
    ...methods.map((name) => `Failed to register method \`${name}\``),
    'Failed to define the methods of class `Package`',
  ], 'registration');
  assert.equal((await loadInWorker(0, 0)).keys.length, 7);
});
