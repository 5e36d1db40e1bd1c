'use strict';

// The registry server against hostile upstreams, hostile requests and a
// hostile directory, all on loopback: every answer is checked against the
// status it must have, and every served document against transform() of
// the same bytes.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const { Package } = require('..');
const { createServer } = require('../lib/serve');
const { makeRegistry, UPSTREAM, BEFORE } = require('./registry');

const INSTALL = 'application/vnd.npm.install-v1+json';

const listen = (server) => new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${server.address().port}/`)));

// A server of `options`, closed after the test; `errors` collects its error log.
async function start(t, options) {
  const errors = [];
  const server = createServer({ ...options, log: (entry) => entry.type === 'error' && errors.push(entry) });
  const base = await listen(server);
  t.after(() => {
    server.closeAllConnections();
    server.close();
  });
  return { base, server, errors };
}

// An upstream that answers with `handler`, keeping the request paths.
async function upstream(t, handler) {
  const seen = [];
  const sockets = new Set();
  const server = http.createServer((req, res) => {
    seen.push(req.url);
    handler(req, res);
  });
  server.on('connection', (socket) => sockets.add(socket).size && socket.on('close', () => sockets.delete(socket)));
  const base = await listen(server);
  t.after(() => {
    for (const socket of sockets) socket.destroy();
    server.close();
  });
  return { base, seen };
}

// GET (or `method`) with the body as sent: no decoding, no keep-alive.
function request(url, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request(url, { method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c)).on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
      res.on('error', reject);
    });
    req.on('error', reject).end();
  });
}

function registryDir(t) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-serve-'));
  t.after(() => fs.rmSync(dir, { recursive: true, force: true }));
  const registry = path.join(dir, 'registry');
  const docs = makeRegistry(registry);
  return { dir, registry, docs };
}

const document = (name) => JSON.stringify({ name, 'dist-tags': { latest: '1.0.0' }, versions: { '1.0.0': { name, version: '1.0.0', dist: { tarball: `http://up.invalid/${name}/-/${name}-1.0.0.tgz` } } } });

test('an upstream failure is the status the client can act on, within the timeout and the size limit', async (t) => {
  const big = Buffer.from(JSON.stringify({ name: 'x', readme: 'x'.repeat(20000) }));
  const bomb = zlib.gzipSync(Buffer.alloc(64 << 20, 0x20));
  const cases = [
    ['503', (req, res) => res.writeHead(503).end('busy'), 502],
    ['429', (req, res) => res.writeHead(429, { 'retry-after': '1' }).end(), 502],
    ['500', (req, res) => res.writeHead(500).end('{"error":"boom"}'), 502],
    ['404', (req, res) => res.writeHead(404).end('{"error":"not found"}'), 404],
    ['silence', () => {}, 504],
    ['one byte at a time', (req, res) => {
      res.writeHead(200, { 'content-type': 'application/json' });
      const timer = setInterval(() => res.write(' '), 50);
      res.on('close', () => clearInterval(timer));
    }, 504],
    ['a body over maxSize, declared', (req, res) => res.writeHead(200).end(big), 502],
    ['a body over maxSize, chunked', (req, res) => {
      res.writeHead(200);
      res.write(big.subarray(0, 100));
      res.end(big.subarray(100));
    }, 502],
    ['a gzip bomb', (req, res) => res.writeHead(200, { 'content-encoding': 'gzip' }).end(bomb), 502],
    ['an encoding it did not ask for', (req, res) => res.writeHead(200, { 'content-encoding': 'zstd' }).end('{}'), 502],
    ['invalid JSON', (req, res) => res.writeHead(200).end('{"name": "x",'), 502],
    ['a connection closed', (req) => req.socket.destroy(), 502],
  ];
  // Only the cases that wait for the deadline get a short one: under load,
  // a quick answer may take longer than that.
  const waits = new Set(['silence', 'one byte at a time']);
  for (const [label, handler, status] of cases) {
    const up = await upstream(t, handler);
    const { base, errors } = await start(t, { source: up.base, timeout: waits.has(label) ? 400 : 30000, maxSize: 10000 });
    const started = Date.now();
    const res = await request(`${base}pkg`);
    assert.equal(res.status, status, label);
    if (waits.has(label)) assert.ok(Date.now() - started < 5000, `${label}: ${Date.now() - started} ms`);
    const body = JSON.parse(res.body);
    assert.equal(typeof body.error, 'string', label);
    assert.ok(!res.body.includes(up.base.slice(7)), `${label}: the upstream's address in ${res.body}`);
    assert.equal(errors.length, status >= 500 ? 1 : 0, label);
    if (status >= 500) assert.ok(errors[0].cause, label);
  }
});

test('redirects are followed within the upstream origin only', async (t) => {
  const other = await upstream(t, (req, res) => res.writeHead(200).end(document('pkg')));
  const up = await upstream(t, (req, res) => {
    if (req.url === '/pkg') res.writeHead(302, { location: `${other.base}pkg` }).end();
    else if (req.url === '/moved') res.writeHead(301, { location: '/pkg-here' }).end();
    else if (req.url === '/loop') res.writeHead(307, { location: '/loop' }).end();
    else res.writeHead(200).end(document('moved'));
  });
  const { base } = await start(t, { source: up.base });
  assert.equal((await request(`${base}pkg`)).status, 502);
  assert.deepEqual(other.seen, []);
  const moved = await request(`${base}moved`);
  assert.equal(moved.status, 200);
  assert.equal(JSON.parse(moved.body).name, 'moved');
  assert.equal((await request(`${base}loop`)).status, 502);
});

test('an upstream is served with its tarballs through the server, the policy on them too', async (t) => {
  const elsewhere = await upstream(t, (req, res) => res.writeHead(200).end('secret'));
  let up;
  const tarball = Buffer.from('tarball bytes');
  let doc;
  let etagAnswers = 0;
  up = await upstream(t, (req, res) => {
    if (req.url === '/app') {
      if (req.headers['if-none-match'] === '"v1"') {
        etagAnswers++;
        res.writeHead(304).end();
        return;
      }
      res.writeHead(200, { etag: '"v1"', 'content-encoding': 'gzip' }).end(zlib.gzipSync(doc));
    } else if (req.url === '/far') res.writeHead(200).end(document('far').replace('http://up.invalid/', elsewhere.base));
    else if (req.url === '/app/-/app-1.0.0.tgz') res.writeHead(200).end(tarball);
    else res.writeHead(404).end();
  });
  doc = Buffer.from(JSON.stringify({
    name: 'app',
    'dist-tags': { latest: '2.0.0' },
    versions: {
      '1.0.0': { name: 'app', version: '1.0.0', dist: { tarball: `${up.base}app/-/app-1.0.0.tgz` } },
      '1.1.0': { name: 'app', version: '1.1.0', dist: { tarball: `${elsewhere.base}app/-/app-1.1.0.tgz` } },
      '2.0.0': { name: 'app', version: '2.0.0', dist: { tarball: `${up.base}app/-/app-2.0.0.tgz` } },
    },
    time: { '1.0.0': '2020-01-01T00:00:00.000Z', '1.1.0': '2020-06-01T00:00:00.000Z', '2.0.0': '2030-01-01T00:00:00.000Z' },
  }));
  const url = 'https://mirror.example/';
  const { base } = await start(t, { source: up.base, url, before: BEFORE, maxAge: 0 });

  const first = await request(`${base}app`, { headers: { host: 'evil.example' } });
  assert.equal(first.status, 200);
  const expected = new Package(doc).transform({ tarballs: { from: up.base, to: url }, versions: { before: BEFORE } });
  assert.deepEqual(first.body, expected);
  const served = JSON.parse(first.body);
  assert.deepEqual(Object.keys(served.versions), ['1.0.0', '1.1.0']);
  assert.equal(served.versions['1.1.0'].dist.tarball, `${elsewhere.base}app/-/app-1.1.0.tgz`, 'not rewritten: not on the upstream');

  const got = await request(`${base}app/-/app-1.0.0.tgz`);
  assert.equal(got.status, 200);
  assert.deepEqual(got.body, tarball);
  for (const held of ['app/-/app-2.0.0.tgz', 'app/-/app-1.1.0.tgz', 'app/-/app-9.9.9.tgz']) {
    assert.equal((await request(`${base}${held}`)).status, 404, held);
  }
  assert.ok(!up.seen.includes('/app/-/app-2.0.0.tgz'));
  // A document whose tarballs are all elsewhere keeps their URLs.
  const far = JSON.parse((await request(`${base}far`)).body);
  assert.equal(far.versions['1.0.0'].dist.tarball, `${elsewhere.base}far/-/far-1.0.0.tgz`);
  assert.equal((await request(`${base}far/-/far-1.0.0.tgz`)).status, 404);
  assert.deepEqual(elsewhere.seen, []);

  // Checked again with the upstream's ETag, our own unchanged.
  const again = await request(`${base}app`);
  assert.equal(again.headers.etag, first.headers.etag);
  assert.ok(etagAnswers >= 1);
  assert.equal((await request(`${base}app`, { headers: { 'if-none-match': first.headers.etag } })).status, 304);
});

test('a kept upstream document past its age is served at once and checked in the background', async (t) => {
  let version = '1.0.0';
  const conditional = [];
  const up = await upstream(t, (req, res) => {
    conditional.push(req.headers['if-none-match'] ?? null);
    if (req.headers['if-none-match'] === `"${version}"`) res.writeHead(304).end();
    else res.writeHead(200, { etag: `"${version}"` }).end(document('pkg').replaceAll('1.0.0', version));
  });
  const { base } = await start(t, { source: up.base, maxAge: 50 });
  const latest = async () => JSON.parse((await request(`${base}pkg`)).body)['dist-tags'].latest;
  assert.equal(await latest(), '1.0.0');
  await new Promise((resolve) => setTimeout(resolve, 100));
  assert.equal(await latest(), '1.0.0'); // unchanged upstream: a 304
  while (conditional.length < 2) await new Promise((resolve) => setTimeout(resolve, 10));
  await new Promise((resolve) => setTimeout(resolve, 20));
  version = '2.0.0';
  await new Promise((resolve) => setTimeout(resolve, 100));
  // This request starts the check and gets the kept copy; a later one the new.
  assert.equal(await latest(), '1.0.0');
  let seen;
  for (let i = 0; i < 100 && (seen = await latest()) !== '2.0.0'; i++) await new Promise((resolve) => setTimeout(resolve, 20));
  assert.equal(seen, '2.0.0');
  assert.deepEqual(conditional.slice(0, 3), [null, '"1.0.0"', '"1.0.0"']);
});

test('an upstream tarball that fails, falls silent or runs over the limit is not served whole', async (t) => {
  const versions = { ok: 200, gone: 404, busy: 502, silent: 504, stalls: 'cut', huge: 502, endless: 'cut', redirected: 502 };
  let up;
  up = await upstream(t, (req, res) => {
    const file = req.url.split('/').pop().replace(/^t-|\.tgz$/g, '');
    if (req.url === '/t') {
      const doc = { name: 't', versions: {} };
      for (const v of Object.keys(versions)) doc.versions[`1.0.0-${v}`] = { dist: { tarball: `${up.base}t/-/t-1.0.0-${v}.tgz` } };
      res.writeHead(200).end(JSON.stringify(doc));
    } else if (file === '1.0.0-ok') res.writeHead(200).end('bytes');
    else if (file === '1.0.0-gone') res.writeHead(404).end();
    else if (file === '1.0.0-busy') res.writeHead(503).end();
    else if (file === '1.0.0-stalls') res.writeHead(200).write('some');
    else if (file === '1.0.0-huge') res.writeHead(200).end(Buffer.alloc(5000));
    else if (file === '1.0.0-endless') {
      res.writeHead(200);
      const timer = setInterval(() => res.write(Buffer.alloc(1000)), 5);
      res.on('close', () => clearInterval(timer));
    }
    else if (file === '1.0.0-redirected') res.writeHead(302, { location: 'http://127.0.0.1:1/x.tgz' }).end();
  });
  for (const [v, status] of Object.entries(versions)) {
    const waits = v === 'silent' || v === 'stalls';
    const { base } = await start(t, { source: up.base, timeout: waits ? 300 : 30000, maxSize: 4000 });
    const url = `${base}t/-/t-1.0.0-${v}.tgz`;
    if (status === 'cut') {
      await assert.rejects(request(url), /aborted|socket hang up|ECONNRESET/, v);
    } else {
      const res = await request(url);
      assert.equal(res.status, status, v);
      if (status === 200) assert.equal(res.body.toString(), 'bytes');
    }
  }
});

test('a copy the upstream cannot confirm is served; a name it never had is not', async (t) => {
  let down = false;
  const up = await upstream(t, (req, res) => {
    if (down) res.writeHead(503).end();
    else if (req.url === '/pkg') res.writeHead(200).end(document('pkg'));
    else res.writeHead(404).end();
  });
  const { base, errors } = await start(t, { source: up.base, maxAge: 0 });
  assert.equal((await request(`${base}pkg`)).status, 200);
  down = true;
  const kept = await request(`${base}pkg`);
  assert.equal(kept.status, 200);
  assert.equal(JSON.parse(kept.body).name, 'pkg');
  assert.equal(errors.length, 1);
  assert.equal((await request(`${base}other`)).status, 502);
});

test('the documents of a directory are transform() of its files, per variant, with ETags and gzip', async (t) => {
  const { registry, docs } = registryDir(t);
  const { base } = await start(t, { source: registry, before: BEFORE, omit: ['readme'] });
  const bytes = fs.readFileSync(path.join(registry, 'leaf.json'));
  const etags = new Set();
  for (const install of [false, true]) {
    const want = new Package(bytes).transform({ abbreviate: install, tarballs: { from: UPSTREAM, to: base }, versions: { before: BEFORE }, omit: ['readme'] });
    for (const gzip of [false, true]) {
      const headers = { ...(install && { accept: `${INSTALL}; q=1.0, application/json; q=0.8, */*` }), ...(gzip && { 'accept-encoding': 'gzip, deflate' }) };
      const label = `install ${install}, gzip ${gzip}`;
      const res = await request(`${base}leaf`, { headers });
      assert.equal(res.status, 200, label);
      assert.equal(res.headers['content-type'], install ? INSTALL : 'application/json', label);
      assert.equal(res.headers['content-encoding'], gzip ? 'gzip' : undefined, label);
      assert.deepEqual(gzip ? zlib.gunzipSync(res.body) : res.body, want, label);
      assert.equal(Number(res.headers['content-length']), res.body.length, label);
      etags.add(res.headers.etag);
      const head = await request(`${base}leaf`, { method: 'HEAD', headers });
      assert.equal(head.headers.etag, res.headers.etag, label);
      assert.equal(head.body.length, 0, label);
      const unchanged = await request(`${base}leaf`, { headers: { ...headers, 'if-none-match': `"other", ${res.headers.etag}` } });
      assert.equal(unchanged.status, 304, label);
      assert.equal(unchanged.body.length, 0, label);
    }
  }
  assert.equal(etags.size, 4);
  // A changed file is a new document with new tags.
  const changed = { ...docs.leaf, description: 'changed' };
  fs.writeFileSync(path.join(registry, 'leaf.json'), JSON.stringify(changed));
  const after = await request(`${base}leaf`);
  assert.equal(JSON.parse(after.body).description, 'changed');
  assert.ok(!etags.has(after.headers.etag));
  // Scoped names, both spellings.
  for (const p of ['@scope%2ftool', '@scope/tool', '@scope%2Ftool']) {
    const res = await request(`${base}${p}`);
    assert.equal(res.status, 200, p);
    assert.equal(JSON.parse(res.body).versions['0.1.0'].dist.tarball, `${base}@scope/tool/-/tool-0.1.0.tgz`, p);
  }
  assert.equal((await request(`${base}@scope/tool/-/tool-0.1.0.tgz`)).status, 200);
});

test('a directory file in the indexed form is served as the JSON it holds; a damaged one is not', async (t) => {
  const { registry } = registryDir(t);
  const file = path.join(registry, 'leaf.json');
  const bytes = fs.readFileSync(file);
  fs.writeFileSync(file, new Package(bytes).toIndexed());
  const { base } = await start(t, { source: registry, omit: ['readme'] });
  for (const install of [false, true]) {
    const res = await request(`${base}leaf`, { headers: install ? { accept: INSTALL } : {} });
    assert.deepEqual(res.body, new Package(bytes).transform({ abbreviate: install, tarballs: { from: UPSTREAM, to: base }, omit: ['readme'] }), `install ${install}`);
    const tarball = JSON.parse(res.body).versions[JSON.parse(bytes)['dist-tags'].latest].dist.tarball;
    assert.equal((await request(tarball)).status, 200, tarball);
  }
  const damaged = new Package(bytes).toIndexed();
  damaged[bytes.length + 1] ^= 1;
  fs.writeFileSync(path.join(registry, 'lone.json'), damaged);
  assert.equal((await request(`${base}lone`)).status, 502);
});

test('the store keeps nothing when it has no room, and answers the same', async (t) => {
  const { registry } = registryDir(t);
  const { base } = await start(t, { source: registry, cacheSize: 0 });
  const bytes = fs.readFileSync(path.join(registry, 'app.json'));
  const want = new Package(bytes).transform({ tarballs: { from: UPSTREAM, to: base } });
  for (let i = 0; i < 3; i++) {
    const [a, b] = await Promise.all([request(`${base}app`), request(`${base}app/-/app-2.0.0.tgz`)]);
    assert.deepEqual(a.body, want);
    assert.deepEqual(b.body, fs.readFileSync(path.join(registry, 'app', '-', 'app-2.0.0.tgz')));
  }
});

test('hostile requests get 400, 404 or 405, and the server lives on', async (t) => {
  const { dir, registry } = registryDir(t);
  // Links out of the directory, for a document and for a tarball it lists.
  fs.writeFileSync(path.join(dir, 'secret.json'), document('secret'));
  fs.symlinkSync(path.join(dir, 'secret.json'), path.join(registry, 'link.json'));
  fs.mkdirSync(path.join(registry, 'inside', '-'), { recursive: true });
  fs.writeFileSync(path.join(registry, 'inside.json'), document('inside').replaceAll('http://up.invalid/', UPSTREAM));
  fs.symlinkSync(path.join(dir, 'secret.json'), path.join(registry, 'inside', '-', 'inside-1.0.0.tgz'));
  // A link that stays inside is followed.
  fs.symlinkSync(path.join(registry, 'leaf.json'), path.join(registry, 'alias.json'));
  const { base, server } = await start(t, { source: registry });
  const port = server.address().port;

  // Raw request lines that URL parsing rejects.
  const raw = (line, headers = '') => new Promise((resolve) => {
    const socket = net.connect(port, '127.0.0.1', () => socket.end(`${line}\r\nHost: x\r\n${headers}Connection: close\r\n\r\n`));
    let text = '';
    socket.on('data', (d) => (text += d)).on('close', () => resolve(text)).on('error', () => resolve(text));
  });
  for (const line of ['GET // HTTP/1.1', 'GET /// HTTP/1.1', 'GET //[ HTTP/1.1', 'GET http://[::1 HTTP/1.1', 'GET %zz HTTP/1.1', 'GET /%zz HTTP/1.1', 'GET * HTTP/1.1']) {
    const answer = await raw(line);
    assert.match(answer, /^HTTP\/1\.1 (400|404) /, line);
    assert.ok(!answer.includes(registry) && !answer.includes(dir), line);
  }
  for (const [p, status] of [
    ['%00', 404], ['a%00b', 404], ['leaf%00', 404], ['a'.repeat(5000), 404], ['x/'.repeat(3000), 404],
    ['..%2fsecret', 404], ['%2e%2e/secret', 404], ['@scope%2f..%2f..%2fsecret', 404], ['..\\secret', 404],
    ['link', 404], ['inside/-/inside-1.0.0.tgz', 404], ['alias', 200], ['leaf/-/%2e%2e%2f..%2fsecret.json', 404],
    ['-/ping', 200], ['-/ping?write=true', 200], ['-/whoami', 404], ['', 404], ['leaf?write=true', 200],
  ]) {
    const res = await request(`${base}${p}`);
    assert.equal(res.status, status, p.slice(0, 40));
    assert.ok(!res.body.includes(registry) && !res.body.includes(dir), p.slice(0, 40));
  }
  for (const method of ['PUT', 'DELETE', 'POST', 'PATCH']) {
    const res = await request(`${base}leaf`, { method });
    assert.equal(res.status, 405, method);
    assert.equal(res.headers.allow, 'GET, HEAD', method);
  }
  // The Host header does not reach a tarball URL, however long.
  const plain = await request(`${base}leaf`);
  for (const host of ['evil.example', `e${'x'.repeat(15000)}.example`]) {
    const res = await request(`${base}leaf`, { headers: { host } });
    assert.deepEqual(res.body, plain.body);
  }
  assert.equal((await request(`${base}-/ping`)).status, 200);
});

test('a public URL or policy that does not read is refused at creation', () => {
  for (const [options, pattern] of [
    [{}, /source/],
    [{ source: '.', url: 'ftp://x/' }, /url/],
    [{ source: '.', url: 'http://x/?a' }, /url/],
    [{ source: '.', timeout: 0 }, /timeout/],
    [{ source: '.', maxSize: 2 ** 32 }, /maxSize/],
    [{ source: '.', exclude: 'not a range' }, /range/],
    [{ source: '.', before: 'never' }, /before|date/i],
  ]) {
    assert.throws(() => createServer(options), pattern, JSON.stringify(options));
  }
});
