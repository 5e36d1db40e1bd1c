'use strict';

// Every code block of the documentation runs as written, from the root of
// the checkout (where 'pkgdoc' names this package): README.md, docs/*.md and
// the other guides. A ```js block runs as CommonJS or, when it imports, as an
// ES module; a line `expression; // literal` must give that literal, compared
// as a deep strict equality. A ```sh block runs under bash with errexit and
// pipefail and must succeed. Commands that install, build or take minutes are
// shown in ```console blocks, which are not run.
const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const root = path.join(__dirname, '..');
const docs = fs.readdirSync(path.join(root, 'docs')).filter((f) => f.endsWith('.md')).map((f) => `docs/${f}`);
const files = ['README.md', 'ARCHITECTURE.md', 'CONTRIBUTING.md', 'bench/README.md', ...docs].filter((f) =>
  fs.existsSync(path.join(root, f)),
);

function blocksOf(file) {
  const text = fs.readFileSync(path.join(root, file), 'utf8');
  return [...text.matchAll(/^```(js|sh)\n([\s\S]*?)^```$/gm)].map((m) => ({
    lang: m[1],
    code: m[2],
    where: `${file} line ${text.slice(0, m.index).split('\n').length}`,
  }));
}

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
  assert.ok(blocksOf('README.md').filter((b) => b.lang === 'js').length >= 2);
});

test('every code block of the documentation runs as written', () => {
  const dir = fs.mkdtempSync(path.join(root, 'build-readme-'));
  const { NODE_TEST_CONTEXT, ...env } = process.env;
  env.PATH = `${path.join(root, 'node_modules', '.bin')}${path.delimiter}${env.PATH}`;
  try {
    let checks = 0;
    let n = 0;
    for (const file of files) {
      for (const { lang, code, where } of blocksOf(file)) {
        let r;
        if (lang === 'sh') {
          r = spawnSync('bash', ['-euo', 'pipefail', '-c', code], { cwd: root, env, encoding: 'utf8' });
        } else {
          const esm = /^\s*import\s/m.test(code);
          const { source, checks: c } = checked(code, esm);
          checks += c;
          const script = path.join(dir, `block-${n++}.${esm ? 'mjs' : 'cjs'}`);
          fs.writeFileSync(script, source);
          r = spawnSync(process.execPath, [script], { cwd: root, env, encoding: 'utf8' });
        }
        assert.equal(r.status, 0, `${where}:\n${code}\n${r.stderr}`);
      }
    }
    assert.ok(checks >= 3, `${checks} results checked`);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
