'use strict';

// `versions` reads the manifests of a large document on a second thread
// while it makes the objects of the ones already read; diff([]) and
// getMetaInfo() walk the versions there while they make the entries and the
// version keys. The suites that check them
// (their answers, reading errors, every host call failing in turn, setters
// on the prototypes) run again with reading ahead forced on for every
// document, and once more with it off.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('child_process');
const path = require('path');

const suites = ['records', 'getters', 'diff', 'fault', 'hostile'].map((name) => path.join(__dirname, `${name}.test.js`));

// The runner's own context would make a nested run report to it instead.
function envWith(setting) {
  const env = { ...process.env, PKGDOC_READ_AHEAD: setting };
  delete env.NODE_TEST_CONTEXT;
  return env;
}

for (const setting of ['1', '0']) {
  test(`the suites of versions, diff and getMetaInfo pass with PKGDOC_READ_AHEAD=${setting}`, () => {
    const r = spawnSync(process.execPath, ['--test', '--test-reporter=tap', ...suites], {
      env: envWith(setting),
      encoding: 'utf8',
      maxBuffer: 1 << 26,
    });
    assert.equal(r.signal, null, r.stdout.slice(-4000));
    assert.equal(r.status, 0, r.stdout.slice(-8000));
    assert.match(r.stdout, /^# fail 0$/m);
    assert.doesNotMatch(r.stdout, /^# pass 0$/m);
  });
}

test('a large document gives the same versions, diff([]) and getMetaInfo() read ahead as read in line', () => {
  // Duplicates across batches, escaped keys and a `__proto__` key; then the
  // same document with one manifest that fails to read, late. diff([]) of
  // the document with duplicates and of one without; its summary, whose
  // version keys are mostly keys of `time` too.
  const script = `
    const { Package } = require(${JSON.stringify(path.join(__dirname, '..'))});
    const doc = (repeat) => {
      const members = [];
      for (let i = 0; i < 3000; i++) {
        const key = '1.0.' + (repeat && i % 1000 === 999 ? i - 600 : i);
        members.push(JSON.stringify(key) + ':' + JSON.stringify({ name: 'p', version: '1.0.' + i, description: 'd'.repeat(i % 50), scripts: { t: String(i % 7) } }));
      }
      // Dates for most versions, out of order in places, and one of their own.
      const time = ['"created":"c"'];
      for (let i = 0; i < 3000; i++) if (i % 3) time.push('"1.0.' + (i % 10 === 1 ? 2999 - i : i) + '":"t' + i + '"');
      return ('{"name":"p","versions":{' + members.join(',') + '},"time":{' + time.join(',') + '}}').replace('"1.0.5"', '"1.0.\\u0035x"').replace('"1.0.7":', '"__proto__":');
    };
    const text = doc(true), once = doc(false);
    const pkg = new Package(Buffer.from(text));
    const out = [JSON.stringify(pkg.versions), JSON.stringify(pkg.diff([])), JSON.stringify(pkg.getMetaInfo())];
    out.push(JSON.stringify(new Package(Buffer.from(once)).diff([])));
    try { new Package(Buffer.from(text.replace('"version":"1.0.2900"', '"version":2900'))).versions; } catch (e) { out.push(e.code + ' ' + e.message); }
    // A summary in a registry's order: most members after the versions,
    // each key of \`time\` once (an escaped date, \`__proto__\`); then a member
    // after the versions that fails, and \`time\` on both sides of them.
    const versions = [], dates = ['"created":"c"', '"unpublished":{"time":"x"}'];
    for (let i = 0; i < 500; i++) {
      versions.push('"2.0.' + i + '":{"name":"q"}');
      dates.push('"2.0.' + i + '":"d' + i + (i % 97 ? '' : '\\\\n') + '"');
    }
    dates.push('"__proto__":"p"');
    const registry = '{"_id":"q","dist-tags":{"latest":"2.0.1"},"versions":{' + versions.join(',') + '},"time":{' + dates.join(',') +
      '},"maintainers":[{"name":"m","email":"e"}],"description":"d","repository":{"type":"git","url":"u"},"readme":"# q","users":{"a":true}}';
    for (const summary of [registry, registry.replace('"readme":"# q"', '"readme":5'), registry.replace('"_id":"q"', '"_id":"q","time":{}')]) {
      try { out.push(JSON.stringify(new Package(Buffer.from(summary)).getMetaInfo())); } catch (e) { out.push(e.code + ' ' + e.message); }
    }
    process.stdout.write(JSON.stringify(out));
  `;
  const run = (setting) => {
    const r = spawnSync(process.execPath, ['-e', script], { env: envWith(setting), encoding: 'utf8', maxBuffer: 1 << 28 });
    assert.equal(r.status, 0, r.stderr);
    return JSON.parse(r.stdout);
  };
  const [ahead, inLine, unset] = [run('1'), run('0'), run('')];
  assert.equal(ahead.length, 8);
  const summary = JSON.parse(ahead[5]);
  assert.equal(summary.versionKeys.length, 500);
  assert.equal(Object.keys(summary.time).length, 502);
  assert.equal(summary.time['2.0.97'], 'd97\n');
  assert.deepEqual(Object.keys(summary), ['description', 'readme', 'repository', 'maintainers', 'distTags', 'time', 'isUnpublished', 'versionKeys']);
  assert.match(ahead[6], /^InvalidArg invalid type: integer `5`, expected a string/);
  assert.match(ahead[7], /^InvalidArg duplicate field `time`/);
  assert.equal(JSON.parse(ahead[1]).addedVersions.length, 2997);
  assert.equal(JSON.parse(ahead[2]).versionKeys.length, 3000);
  assert.equal(JSON.parse(ahead[3]).addedVersions.length, 3000);
  assert.match(ahead[4], /^InvalidArg invalid type: integer `2900`, expected a string/);
  assert.deepEqual(ahead, inLine);
  assert.deepEqual(unset, inLine);
});
