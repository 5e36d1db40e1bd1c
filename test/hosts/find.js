'use strict';

// Where the Node-API hosts of the dev dependencies are, and how each runs a
// script. The platform binary itself where it can be found: the `bun`
// launcher in .bin only works once the package's install script has run.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const modules = path.join(__dirname, '..', '..', 'node_modules');
const arch = { x64: 'x64', arm64: 'aarch64' }[process.arch];

const hosts = {
  node: { candidates: [process.execPath], args: [] },
  bun: {
    candidates: [path.join(modules, '@oven', `bun-${process.platform}-${arch}`, 'bin', 'bun'), path.join(modules, '.bin', 'bun')],
    args: [],
  },
  deno: {
    candidates: [path.join(modules, '@deno', `${process.platform}-${process.arch}-glibc`, 'deno'), path.join(modules, '.bin', 'deno')],
    // Node-API modules load through the FFI permission; the smoke script
    // writes the files it opens in a temporary directory.
    args: ['run', '--quiet', '--no-prompt', '--allow-read', '--allow-write', '--allow-env', '--allow-ffi'],
  },
};

// The environment of a host's process: no test-runner or option variables
// of this one.
function hostEnv(extra) {
  const env = { ...process.env, NO_COLOR: '1', DENO_NO_UPDATE_CHECK: '1', ...extra };
  delete env.NODE_TEST_CONTEXT;
  delete env.NODE_OPTIONS;
  return env;
}

// { file, version, args } of a host that runs here, or null.
function findHost(name) {
  if (name === 'node') return { file: process.execPath, version: process.version, args: [] };
  for (const file of hosts[name].candidates) {
    if (!fs.existsSync(file)) continue;
    const r = spawnSync(file, ['--version'], { env: hostEnv(), encoding: 'utf8' });
    if (r.status === 0) {
      const version = r.stdout.trim().split('\n')[0].replace(`${name} `, '').split(' ')[0];
      return { file, version, args: hosts[name].args };
    }
  }
  return null;
}

module.exports = { hostNames: Object.keys(hosts), findHost, hostEnv };
