'use strict';

// A registry proxy on transform(): serves the documents (<name>.json) and
// tarballs (<name>/-/<file>.tgz) of a directory, or of an upstream
// registry, with the tarball URLs moved to itself, versions newer than
// `before` held back, and the install document for clients that ask for it.
//
//   node examples/proxy.js <directory | https://registry.npmjs.org> [port] [before]
//   npm install --registry http://127.0.0.1:<port> <package>
const fs = require('node:fs/promises');
const http = require('node:http');
const path = require('node:path');
const { Package } = require('..');

const INSTALL = 'application/vnd.npm.install-v1+json';

const transform = (bytes, options) => new Package(bytes).transform(options);

// `source`: a directory or an upstream URL; `from`: the prefix of the
// tarball URLs in its documents (the upstream's own URL by default).
function createProxy({ source, from = source.replace(/\/*$/, '/'), before, exclude, omit = ['readme'], log = () => {}, change = transform }) {
  const remote = /^https?:\/\//.test(source);
  // The file under `parts`, the names decoded.
  const read = async (parts) => {
    if (remote) {
      const response = await fetch(new URL(parts.map(encodeURIComponent).join('/'), from));
      if (!response.ok) throw Object.assign(new Error(response.statusText), { code: 'ENOENT' });
      return Buffer.from(await response.arrayBuffer());
    }
    // Nothing outside the directory.
    if (parts.some((p) => p === '' || p === '.' || p === '..' || /[\\/]/.test(p))) throw Object.assign(new Error('Not found'), { code: 'ENOENT' });
    return fs.readFile(path.join(source, ...parts));
  };
  return http.createServer(async (req, res) => {
    log(req.method, req.url);
    const url = new URL(req.url, 'http://proxy');
    try {
      if (url.pathname.endsWith('.tgz')) {
        const tgz = await read(url.pathname.slice(1).split('/').map(decodeURIComponent));
        res.writeHead(200, { 'content-type': 'application/octet-stream' }).end(tgz);
        return;
      }
      // /name, or /@scope%2fname
      const name = decodeURIComponent(url.pathname.slice(1));
      const bytes = await read(remote ? [name] : `${name}.json`.split('/'));
      const install = (req.headers.accept || '').includes(INSTALL);
      const body = change(bytes, {
        abbreviate: install,
        tarballs: { from, to: `http://${req.headers.host}/` },
        versions: { before, exclude },
        omit,
      });
      res.writeHead(200, { 'content-type': install ? INSTALL : 'application/json' }).end(body);
    } catch (error) {
      res.writeHead(error.code === 'ENOENT' ? 404 : 500, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ error: error.code === 'ENOENT' ? 'Not found' : error.message }));
    }
  });
}

module.exports = { createProxy };

if (require.main === module) {
  const [source, port = '4873', before] = process.argv.slice(2);
  if (!source) {
    console.error('usage: node examples/proxy.js <directory | registry URL> [port] [before]');
    process.exit(2);
  }
  const server = createProxy({ source, before, log: (method, url) => console.log(method, url) });
  server.listen(Number(port), '127.0.0.1', () => console.log(`http://127.0.0.1:${server.address().port}/`));
}
