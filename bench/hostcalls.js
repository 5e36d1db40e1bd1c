'use strict';

// The host calls alone: each object-building member beside a replay of the
// Node-API calls that make its result, with no document read, and the floor.
// The replay makes the same kinds of calls as the module, each distinct text
// once, so replay / floor is the least any Node-API module can reach.
const fs = require('fs');
const path = require('path');
const assert = require('assert');
const { Package } = require('..');
const { loadFixture, generatedDocument, measure, formatTime } = require('./harness');

const addon = path.join(__dirname, '..', 'build-hostcalls', 'replay.node');
if (!fs.existsSync(addon)) {
  console.log('skipped: the replay addon is not built (bash bench/hostcalls/build.sh)');
  return;
}
const { prepare, replay, calls } = require(addon);

console.log(`${'call'.padEnd(24)} ${'pkgdoc'.padStart(10)} ${'replay'.padStart(10)} ${'floor'.padStart(10)}` +
  `  pkgdoc/floor  replay/floor  pkgdoc/replay  host calls`);
for (const [name, bytes] of [['react', loadFixture('react')], ['generated', generatedDocument()]]) {
  const pkg = new Package(bytes);
  for (const [label, member] of [
    ['versions', () => pkg.versions],
    ['getMetaInfo()', () => pkg.getMetaInfo()],
    ['diff([])', () => pkg.diff([])],
  ]) {
    const text = JSON.stringify(member());
    const tape = prepare(text);
    assert.deepStrictEqual(replay(tape), member());
    const ours = measure(member);
    const host = measure(() => replay(tape));
    const floor = measure(() => JSON.parse(text));
    const c = calls(tape);
    const count = c.containers + c.texts + c.scalars + c.sets;
    console.log(
      `${`${label}  ${name}`.padEnd(24)} ${formatTime(ours).padStart(10)} ${formatTime(host).padStart(10)} ` +
        `${formatTime(floor).padStart(10)}  ${`${(ours / floor).toFixed(2)}x`.padStart(12)}  ` +
        `${`${(host / floor).toFixed(2)}x`.padStart(12)}  ${`${(ours / host).toFixed(2)}x`.padStart(13)}  ` +
        `${count} (${(host / count).toFixed(1)} ns each)`,
    );
  }
}
