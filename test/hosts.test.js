'use strict';

// The same script under every Node-API host that the dev dependencies bring:
// each must print the same answers as Node.js, byte for byte, apart from the
// gaps that docs/platforms.md lists under "Supported hosts".
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const root = path.join(__dirname, '..');
const smoke = path.join(__dirname, 'hosts', 'smoke.mjs');
const workers = path.join(__dirname, 'hosts', 'workers.mjs');
const { hostNames, findHost, hostEnv } = require('./hosts/find');

const env = hostEnv();

function runSmoke(name, { file, args }, script = smoke) {
  const r = spawnSync(file, [...args, script], { cwd: root, env, encoding: 'utf8', maxBuffer: 1 << 26 });
  assert.equal(r.status, 0, `${name} exited with ${r.status} (${r.signal}):\n${r.stderr}`);
  const lines = r.stdout.split('\n').filter((line) => line !== '');
  assert.equal(lines.length, 1, `${name} printed:\n${r.stdout}`);
  return lines[0];
}

// What the documentation says about each host, for the calls where they
// differ (none at present).
const gaps = {};

const reference = JSON.parse(runSmoke('node', findHost('node')));
const workersReference = JSON.parse(runSmoke('node', findHost('node'), workers));

test('the smoke script answers under Node.js', () => {
  const { gaps: _, ...answers } = reference;
  // Spot checks that the table ran for real: values and errors both.
  assert.deepEqual(answers['getIn found'], { value: { start: 12, end: 18 } });
  assert.equal(answers['chalk getters'].value[0], 'chalk');
  assert.equal(answers['getIn number in key path'].threw.code, 'StringExpected');
  assert.equal(answers['Package empty'].threw.code, 'InvalidArg');
  assert.equal(answers['Package called without new'].threw.code, 'InvalidArg');
  const unwrap = 'Failed to unwrap exclusive reference of `Package` type from napi value';
  const members = answers['Package members on other receivers'].value;
  assert.ok(members.length >= 20);
  for (const [key, outcomes] of members) {
    for (const { threw } of outcomes) assert.deepEqual(threw, { plain: true, name: 'Error', code: 'InvalidArg', message: unwrap }, key);
  }
  assert.ok(answers['full getMetaInfo'].value.versionKeys.length === 2);
  // Opened by parts, the file answers as the indexed form in memory does.
  const [large, inMemory, opened, closed, plain, missing] = answers['Package indexed and opened'].value;
  assert.deepEqual([large, opened, closed.threw.code, plain, missing], [true, inMemory, 'InvalidArg', '5.6.2', 'ENOENT']);
  assert.deepEqual(inMemory.slice(0, 5), ['2.597.0', 146, '3.598.0', 600, 600]);
});

test('the workers script answers under Node.js', () => {
  const { rounds, main } = workersReference;
  for (const { first, codes } of rounds) {
    assert.deepEqual(codes, [1, 1, 1]);
    for (const answer of first) assert.deepEqual(answer, { seen: [false, false], ...main });
  }
  assert.equal(main.keys, 8000);
});

for (const name of hostNames) {
  const host = findHost(name);
  // Node.js again, in another process: the hash seeds differ, the answers must not.
  const label = name === 'node' ? `${host.version}, a second process` : host && host.version;
  test(`${name}${host ? ` ${label}` : ''}: the same answers as Node.js`, { skip: host ? false : `${name} is not installed` }, () => {
    const answers = JSON.parse(runSmoke(name, host));
    const { gaps: hostGaps, ...rest } = answers;
    const { gaps: _, ...expected } = reference;
    assert.deepEqual(Object.keys(rest), Object.keys(expected));
    const differing = Object.keys(expected).filter((label) => JSON.stringify(rest[label]) !== JSON.stringify(expected[label]));
    for (const label of differing) assert.deepEqual(rest[label], expected[label], label);
    assert.deepEqual(Object.keys(hostGaps), Object.keys(gaps));
    for (const [label, expectedBy] of Object.entries(gaps)) {
      assert.ok(expectedBy[name](hostGaps[label]), `${label}: ${JSON.stringify(hostGaps[label])}`);
    }
  });
}

for (const name of hostNames.filter((n) => n !== 'node')) {
  const host = findHost(name);
  test(`${name}${host ? ` ${host.version}` : ''}: workers load, answer and terminate as in Node.js`, { skip: host ? false : `${name} is not installed` }, () => {
    assert.deepEqual(JSON.parse(runSmoke(name, host, workers)), workersReference);
  });
}
