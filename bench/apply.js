'use strict';

// applyEdits and pkg.applyEdits against one copy of the document (what no
// edit can beat), on a compiler-sized generated document and a 20 MB one:
// a publish (add a version, set dist-tags.latest, add its time entry, set
// time.modified), dist-tags.latest set alone, 3,000 added versions, 250
// adjacent deletes from time, 3,000 disjoint sets, and lists that fail at
// their end, meet a stray byte after the text's value, or a text broken at
// its last byte. Each row: time,
// then Buffer.from(bytes)'s, then the multiple; the edit rows time the copy
// in the same rounds and print the range of the rounds' multiples.
//
// PKGDOC_BENCH_AGAINST names another checkout's module (a build of an
// earlier commit, say), measured beside this one in the same run.
const path = require('path');
const modules = [['', require(process.env.PKGDOC_BENCH_MODULE || '..')]];
if (process.env.PKGDOC_BENCH_AGAINST) modules.push(['against', require(path.resolve(process.env.PKGDOC_BENCH_AGAINST))]);
const { generatedDocument, measure, formatTime } = require('./harness');

function lists(bytes) {
  const doc = JSON.parse(bytes.toString());
  const names = Object.keys(doc.versions);
  const manifest = (v) => JSON.stringify({ ...doc.versions[names.at(-1)], version: v });
  const publish = [
    { keyPath: ['versions', '99.0.0'], value: manifest('99.0.0') },
    { keyPath: ['dist-tags', 'latest'], value: '"99.0.0"' },
    { keyPath: ['time', '99.0.0'], value: '"2026-12-26T00:00:00.000Z"' },
    { keyPath: ['time', 'modified'], value: '"2026-12-26T00:00:00.000Z"' },
  ];
  const added = [];
  for (let i = 0; i < 3000; i++) added.push({ keyPath: ['versions', `98.0.${i}`], value: manifest(`98.0.${i}`) });
  // The same with short manifests, where the values are not most of the text.
  const short = added.map(({ keyPath }) => ({ keyPath, value: `{"name":"x","version":${JSON.stringify(keyPath[1])}}` }));
  const timeKeys = Object.keys(doc.time).filter((k) => k !== 'created' && k !== 'modified');
  const deletes = timeKeys.slice(100, 350).map((k) => ({ keyPath: ['time', k], delete: true }));
  const sets = [];
  for (let i = 0; i < 3000; i++) {
    const v = names[Math.floor((i * names.length) / 3000)];
    sets.push({ keyPath: ['versions', v, 'description'], value: `"set ${i}"` });
  }
  return { publish, added, short, deletes, sets };
}

const row = (label, ns, copy, extra = '') =>
  console.log(`${label.padEnd(52)} ${formatTime(ns).padStart(10)}  copy ${formatTime(copy).padStart(10)}  ${(ns / copy).toFixed(2).padStart(6)}x${extra}`);

// The goals against one copy, as the issue sets them.
const GOALS = { 'publish (4 edits)': 1.5, '3,000 added versions': 3 };

// The copy and each function in alternating rounds of about 20 ms each, so
// that a busy machine's load falls on them alike: each one's median over
// the rounds, and the median and range of its rounds' ratios to the copy.
function rounds(copy, fns, count = 9) {
  const batch = (fn) => {
    const t0 = process.hrtime.bigint();
    fn();
    const once = Number(process.hrtime.bigint() - t0);
    return Math.max(1, Math.min(1000, Math.round(20e6 / Math.max(once, 1))));
  };
  const all = [copy, ...fns];
  const sizes = all.map(batch);
  const times = all.map(() => []);
  for (let r = 0; r < count; r++) {
    all.forEach((fn, i) => {
      const t0 = process.hrtime.bigint();
      for (let k = 0; k < sizes[i]; k++) fn();
      times[i].push(Number(process.hrtime.bigint() - t0) / sizes[i]);
    });
  }
  const median = (list) => [...list].sort((a, b) => a - b)[list.length >> 1];
  return fns.map((_, i) => {
    const ratios = times[i + 1].map((t, r) => t / times[0][r]).sort((a, b) => a - b);
    return { ns: median(times[i + 1]), copy: median(times[0]), ratio: median(ratios), low: ratios[0], high: ratios.at(-1) };
  });
}

// A call that may take seconds: the median of three.
function once(fn) {
  const times = [];
  for (let i = 0; i < 3; i++) {
    const t0 = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - t0));
  }
  return times.sort((a, b) => a - b)[1];
}

const fails = (fn) => () => {
  try {
    fn();
  } catch {
    return;
  }
  throw new Error('the list was to fail');
};

for (const [name, count] of [['compiler-sized', 3490], ['20 MB', 6320]]) {
  const bytes = generatedDocument(count);
  const { publish, added, short, deletes, sets } = lists(bytes);
  const copy = measure(() => Buffer.from(bytes));
  const into = Buffer.allocUnsafe(bytes.length);
  const copyInto = measure(() => bytes.copy(into));
  console.log(`${name} (${(bytes.length / 1e6).toFixed(1)} MB): Buffer.from(bytes) ${formatTime(copy)}, buf.copy ${formatTime(copyInto)}`);
  // A list that fails at its end, and a text with a stray byte after its
  // value: one pass each, where edits one by one copy the text per edit.
  const failing = sets.slice(0, 1000).concat([{ keyPath: ['missing', 'x'], value: '1' }]);
  const stray = Buffer.concat([bytes, Buffer.from(' x')]);
  const broken = Buffer.from(bytes);
  broken[broken.length - 1] = 0x5d;
  const held = modules.map(([, { Package }]) => new Package(bytes));
  const cases = [['publish (4 edits)', publish], ['dist-tags.latest set alone', [publish[1]]]];
  if (name === 'compiler-sized') cases.push(['3,000 added versions', added], ['3,000 added short versions', short], ['250 adjacent deletes from time', deletes], ['3,000 disjoint sets', sets]);
  // Each row for every module in turn, so that the machine's load falls on
  // them alike.
  const each = (text, time) => modules.forEach(([tag, m], i) => row(tag ? `${text} (${tag})` : text, time(m, held[i]), copy));
  const copyOnce = () => Buffer.from(bytes);
  for (const [text, edits] of cases) {
    const fns = modules.flatMap(([, m], i) => [() => held[i].applyEdits(edits), () => m.applyEdits(bytes, edits)]);
    const results = rounds(copyOnce, fns);
    modules.forEach(([tag], i) => {
      ['pkg.applyEdits', 'applyEdits'].forEach((member, j) => {
        const { ns, copy: c, ratio, low, high } = results[i * 2 + j];
        const goal = GOALS[text] && j === 0 ? `, goal <= ${GOALS[text]}x ${ratio <= GOALS[text] ? 'met' : 'not met'}` : '';
        row(`${member} ${text}${tag ? ` (${tag})` : ''}`, ns, c, `  (rounds ${low.toFixed(2)}-${high.toFixed(2)}x${goal})`);
      });
    });
  }
  each('applyEdits 1,000 sets, then one failing', (m) => once(fails(() => m.applyEdits(bytes, failing))));
  each('applyEdits 1,000 sets on a text with a stray byte', (m) => once(() => m.applyEdits(stray, sets.slice(0, 1000))));
  each('applyEdits 1,000 sets, the last brace a bracket', (m) => once(() => m.applyEdits(broken, sets.slice(0, 1000))));
}
