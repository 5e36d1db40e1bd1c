'use strict';

// A directory of documents (<name>.json, @scope/<name>.json) and tarballs
// (<name>/-/<file>), read without leaving it: every file is resolved, links
// included, and must lie below the directory's own real path.
const fs = require('fs');
const path = require('path');
const { ServeError } = require('./error');
const { isIndexed } = require('../open');

const LIMIT = 2 ** 32; // the module reads texts shorter than 4 GiB
const CHUNK = 1 << 30; // the most one read asks for
const GONE = new Set(['ENOENT', 'ENOTDIR', 'ELOOP', 'ENAMETOOLONG', 'EACCES', 'EISDIR']);

const notFound = () => new ServeError(404, 'not found');

function createDirectory(directory) {
  const root = fs.realpathSync(directory);
  if (!fs.statSync(root).isDirectory()) throw new Error(`${directory} is not a directory`);
  const below = root.endsWith(path.sep) ? root : root + path.sep;

  // The open file at `parts` below the root, with its stats, or a 404.
  async function open(parts) {
    let real;
    try {
      real = await fs.promises.realpath(path.join(root, ...parts));
    } catch (error) {
      if (GONE.has(error.code)) throw notFound();
      throw error;
    }
    if (!real.startsWith(below)) throw notFound();
    let handle;
    try {
      handle = await fs.promises.open(real, fs.constants.O_RDONLY | (fs.constants.O_NOFOLLOW ?? 0));
      const stat = await handle.stat({ bigint: true });
      if (!stat.isFile()) throw notFound();
      return { handle, stat };
    } catch (error) {
      await handle?.close();
      if (GONE.has(error.code)) throw notFound();
      throw error;
    }
  }

  return {
    // The document of `name`: { bytes, validator, indexed } or, when the
    // file is the one `validator` names, { unchanged: true } without reading
    // it.
    async document(name, validator) {
      const parts = name.split('/');
      parts[parts.length - 1] += '.json';
      const { handle, stat } = await open(parts);
      try {
        const current = `${stat.dev}:${stat.ino}:${stat.size}:${stat.mtimeNs}`;
        if (current === validator) return { unchanged: true };
        if (stat.size >= LIMIT) throw new ServeError(500, 'the document is too large', `${name}.json is 4 GiB or more`);
        const bytes = Buffer.allocUnsafe(Number(stat.size));
        let filled = 0;
        while (filled < bytes.length) {
          const { bytesRead } = await handle.read(bytes, filled, Math.min(bytes.length - filled, CHUNK), filled);
          if (bytesRead === 0) break;
          filled += bytesRead;
        }
        const read = filled === bytes.length ? bytes : bytes.subarray(0, filled);
        // A cache's files may be kept in the indexed form.
        return { bytes: read, validator: current, indexed: isIndexed(read) };
      } finally {
        await handle.close();
      }
    },

    // The file at `rest` (name/-/file, checked by the router): { length,
    // chunks, cancel }.
    async tarball(rest) {
      const { handle, stat } = await open(rest.split('/'));
      const stream = handle.createReadStream({ autoClose: true });
      return { length: Number(stat.size), chunks: stream, cancel: () => stream.destroy() };
    },

    close() {},
  };
}

module.exports = { createDirectory };
