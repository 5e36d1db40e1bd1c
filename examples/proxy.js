'use strict';

// A registry server in a few lines, with createServer from pkgdoc/serve:
// the documents and tarballs of a directory (or an upstream registry URL),
// tarball URLs pointed at the server, versions published after `before`
// held back, tarballs included. `pkgdoc serve` is the same on the command
// line, with logs and a clean stop.
//
//   node examples/proxy.js <directory | registry URL> [port] [before]
//   npm install --registry http://127.0.0.1:<port>/ <package>
const { createServer } = require('pkgdoc/serve');

const [source, port = '4873', before] = process.argv.slice(2);
if (!source) {
  console.error('usage: node examples/proxy.js <directory | registry URL> [port] [before]');
  process.exit(2);
}
const server = createServer({
  source,
  before,
  log: (entry) => console.log(entry.type === 'access' ? `${entry.method} ${entry.path} ${entry.status} ${entry.ms.toFixed(1)}ms` : `error: ${entry.message}`),
});
server.listen(Number(port), '127.0.0.1', () => console.log(`http://127.0.0.1:${server.address().port}/`));
