'use strict';

// The native addon for this process: the local build (made by the install
// script where no prebuilt binary fits), else a prebuilt binary for this
// platform and architecture. PKGDOC_PREBUILD names another directory to look
// in instead of the package's (as node-gyp-build, which the install script
// runs, reads it). Throws, naming the platform and every file tried with its
// error, when none loads.
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..');
const platform = `${process.platform}-${process.arch}`;

// What to do about a missing build: a package installed into node_modules is
// rebuilt by npm; a clone of the repository has the build scripts.
const installed = root.split(path.sep).includes('node_modules');
const advice = installed
  ? {
      native: 'To build one here: npm rebuild pkgdoc (a C++17 compiler, make and Python).',
      wasm: 'this copy of pkgdoc was packed without it',
    }
  : {
      native: 'To build one here: npm run build (a C++17 compiler, make and Python).',
      wasm: 'run `npm run build:wasm` (clang with a wasm32-wasi toolchain)',
    };

function base() {
  return process.env.PKGDOC_PREBUILD ? path.resolve(process.env.PKGDOC_PREBUILD) : root;
}

function candidates(base) {
  const files = [path.join(base, 'build', 'Release', 'pkgdoc.node')];
  const dir = path.join(base, 'prebuilds', platform);
  if (fs.existsSync(dir)) {
    for (const name of fs.readdirSync(dir).sort()) if (name.endsWith('.node')) files.push(path.join(dir, name));
  }
  return files;
}

function load() {
  const dir = base();
  const tried = [];
  for (const file of candidates(dir)) {
    if (!fs.existsSync(file)) continue;
    try {
      return { exports: require(file), file };
    } catch (error) {
      // dlopen's reason, without the path it starts with.
      const reason = String(error.message).split('\n')[0];
      tried.push(`${path.relative(dir, file)}: ${reason.startsWith(`${file}: `) ? reason.slice(file.length + 2) : reason}`);
    }
  }
  const prebuilds = path.join(dir, 'prebuilds');
  const shipped = fs.existsSync(prebuilds) ? fs.readdirSync(prebuilds).sort() : [];
  const error = new Error(
    `pkgdoc: no native binary loads on ${platform} (Node.js ${process.versions.node}).\n` +
      (tried.length ? `Tried:\n${tried.map((t) => `  ${t}\n`).join('')}` : `Found none in build/Release/ or prebuilds/${platform}/.\n`) +
      `Prebuilt binaries: ${shipped.join(', ') || 'none'}. ` +
      advice.native,
  );
  error.code = 'ERR_PKGDOC_NO_NATIVE';
  error.tried = tried;
  throw error;
}

module.exports = { load, platform, advice };
