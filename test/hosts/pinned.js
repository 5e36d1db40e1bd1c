'use strict';

// The Node binaries pinned in tools/node-hosts.txt for other platforms,
// once tools/node-host.sh has unpacked them, and how they run here: the
// arm64 one through qemu-user (binfmt_misc), the Windows one through wine.
// Windows Node cannot write to a pipe under wine, so its output goes
// through a file.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..', '..');

function pinnedDir(name) {
  const line = fs.readFileSync(path.join(root, 'tools', 'node-hosts.txt'), 'utf8').split('\n').find((l) => l.startsWith(`${name} `));
  const [, pkg, version] = line.split(' ');
  return path.join(root, 'build-hosts', `${pkg}-${version}`);
}

// A pinned host runs the package's own binaries: no variable that points the
// loader elsewhere or preloads the sanitizer runtime of this machine.
function clean(env) {
  const out = { ...env };
  for (const key of ['PKGDOC_PREBUILD', 'PKGDOC_WASM', 'LD_PRELOAD', 'ASAN_OPTIONS', 'UBSAN_OPTIONS']) delete out[key];
  return out;
}

function hasCommand(command) {
  return spawnSync(command, ['--version'], { stdio: 'ignore' }).status === 0;
}

// { name, run(args, { cwd, env }) -> stdout } or a text saying why not.
function pinnedHost(name) {
  if (name === 'arm64') {
    const file = path.join(pinnedDir(name), 'bin', 'node');
    if (!fs.existsSync(file)) return 'tools/test-arm64.sh has not unpacked the arm64 Node';
    if (!fs.existsSync('/proc/sys/fs/binfmt_misc/qemu-aarch64')) return 'qemu-aarch64 is not registered with binfmt_misc';
    return {
      name,
      run(args, { cwd, env }) {
        const r = spawnSync(file, args, { cwd, env: { ...clean(env), QEMU_LD_PREFIX: '/usr/aarch64-linux-gnu' }, encoding: 'utf8' });
        if (r.status !== 0) throw new Error(`arm64 node ${args.join(' ')}: ${r.status}\n${r.stdout}${r.stderr}`);
        return r.stdout;
      },
    };
  }
  if (name === 'win64') {
    const file = path.join(pinnedDir(name), 'bin', 'node.exe');
    const prefix = path.join(root, 'build-hosts', 'wine');
    if (!fs.existsSync(file)) return 'tools/test-win32.sh has not unpacked the Windows Node';
    if (!fs.existsSync(path.join(prefix, '.pkgdoc-ready')) || !hasCommand('wine')) return 'no wine prefix made by tools/test-win32.sh';
    return {
      name,
      run(args, { cwd, env }) {
        const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'pkgdoc-wine-'));
        try {
          const out = fs.openSync(path.join(dir, 'out'), 'w');
          const err = fs.openSync(path.join(dir, 'err'), 'w');
          const r = spawnSync('wine', [file, ...args], {
            cwd,
            env: { ...clean(env), WINEPREFIX: prefix, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=' },
            stdio: ['ignore', out, err],
          });
          fs.closeSync(out);
          fs.closeSync(err);
          const stdout = fs.readFileSync(path.join(dir, 'out'), 'utf8');
          if (r.status !== 0) throw new Error(`wine node ${args.join(' ')}: ${r.status}\n${stdout}${fs.readFileSync(path.join(dir, 'err'), 'utf8')}`);
          return stdout;
        } finally {
          fs.rmSync(dir, { recursive: true, force: true });
        }
      },
    };
  }
  throw new Error(`no pinned host ${name}`);
}

module.exports = { pinnedHost };
