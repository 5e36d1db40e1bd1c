'use strict';

// The host calls alone: each object-building member beside a replay of the
// Node-API calls that make its result, with no document read, and the floor.
// The replay makes the same kinds of calls as the module, each distinct text
// once, so replay / floor is the least any Node-API module can reach. The
// member's own reading, timed alone by the same addon, splits its time into
// the read and the making; the last ratio is the making against the replay.
// The machine is shared: each row is the median of interleaved rounds
// (BENCH_ROUNDS, 5 unless set), every figure of a round measured in turn.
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
const { prepare, replay, calls, read } = require(addon);
const rounds = Number(process.env.BENCH_ROUNDS || 5);
const median = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];

console.log(`${'call'.padEnd(24)} ${'pkgdoc'.padStart(10)} ${'replay'.padStart(10)} ${'floor'.padStart(10)}` +
  ` ${'read'.padStart(10)}  pkgdoc/floor  replay/floor  pkgdoc/replay  (pkgdoc-read)/replay  host calls`);
for (const [name, bytes] of [['react', loadFixture('react')], ['generated', generatedDocument()]]) {
  const pkg = new Package(bytes);
  for (const [label, reads, member] of [
    ['versions', 'versions', () => pkg.versions],
    ['getMetaInfo()', 'getMetaInfo', () => pkg.getMetaInfo()],
    ['diff([])', 'diff', () => pkg.diff([])],
  ]) {
    const text = JSON.stringify(member());
    const tape = prepare(text);
    assert.deepStrictEqual(replay(tape), member());
    assert.equal(read(bytes, reads), reads === 'diff' ? member().addedVersions.length : Object.keys(pkg.versions).length);
    const times = { ours: [], host: [], floor: [], reading: [], ratio: [], making: [] };
    for (let round = 0; round < rounds; round++) {
      const ours = measure(member);
      const host = measure(() => replay(tape));
      const reading = measure(() => read(bytes, reads));
      times.ours.push(ours);
      times.host.push(host);
      times.reading.push(reading);
      times.floor.push(measure(() => JSON.parse(text)));
      times.ratio.push(ours / host);
      times.making.push((ours - reading) / host);
    }
    const [ours, host, floor, reading] = [times.ours, times.host, times.floor, times.reading].map(median);
    const c = calls(tape);
    const count = c.containers + c.texts + c.scalars + c.sets;
    console.log(
      `${`${label}  ${name}`.padEnd(24)} ${formatTime(ours).padStart(10)} ${formatTime(host).padStart(10)} ` +
        `${formatTime(floor).padStart(10)} ${formatTime(reading).padStart(10)}  ${`${(ours / floor).toFixed(2)}x`.padStart(12)}  ` +
        `${`${(host / floor).toFixed(2)}x`.padStart(12)}  ${`${median(times.ratio).toFixed(2)}x`.padStart(13)}  ` +
        `${`${median(times.making).toFixed(2)}x`.padStart(20)}  ${count} (${(host / count).toFixed(1)} ns each)`,
    );
  }
}
