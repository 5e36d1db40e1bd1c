'use strict';

// Every JavaScript block of README.md runs as written, from the root of the
// checkout (where 'pkgdoc' names this package), as CommonJS or, when it
// imports, as an ES module. A line `expression; // literal` must give that
// literal, compared as a deep strict equality.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
const blocks = [...readme.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((m) => ({
  code: m[1],
  line: readme.slice(0, m.index).split('\n').length,
}));

function literal(text) {
  try {
    return { value: new Function(`return (${text});`)() };  
  } catch {
    return null;
  }
}

// The block with its `expression; // literal` lines turned into assertions.
function checked(code, esm) {
  let checks = 0;
  const lines = code.split('\n').map((line) => {
    const m = /^(\s*)([^/]*?);\s*\/\/\s*(.+?)\s*$/.exec(line);
    if (!m || /^(const|let|var|return|if|for|while|import|export)\b/.test(m[2].trim()) || /^\w+\s*=[^=]/.test(m[2].trim())) return line;
    if (literal(m[3]) === null) return line;
    checks++;
    return `${m[1]}__assert.deepStrictEqual(${m[2]}, ${m[3]}, ${JSON.stringify(line.trim())});`;
  });
  const head = esm ? "import __assert from 'node:assert';" : "const __assert = require('node:assert');";
  return { source: `${head}\n${lines.join('\n')}\n`, checks };
}

test('README has JavaScript examples', () => {
  assert.ok(blocks.length >= 5, `${blocks.length} blocks`);
});

test('every JavaScript example in README runs as written', () => {
  const dir = fs.mkdtempSync(path.join(root, 'build-readme-'));
  try {
    let checks = 0;
    for (const { code, line } of blocks) {
      const esm = /^\s*import\s/m.test(code);
      const { source, checks: n } = checked(code, esm);
      checks += n;
      const file = path.join(dir, `readme-${line}.${esm ? 'mjs' : 'cjs'}`);
      fs.writeFileSync(file, source);
      const { NODE_TEST_CONTEXT, ...env } = process.env;
      const r = spawnSync(process.execPath, [file], { cwd: root, env, encoding: 'utf8' });
      assert.equal(r.status, 0, `README.md line ${line}:\n${code}\n${r.stderr}`);
    }
    assert.ok(checks >= 3, `${checks} results checked`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
