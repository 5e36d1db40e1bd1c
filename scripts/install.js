#!/usr/bin/env node
'use strict';
// The package's install step: a prebuilt binary that fits, else a local
// build through node-gyp-build. Where neither can be had (a platform without
// a prebuilt binary and without a compiler), the package still works through
// its WebAssembly build, so the install goes on with a warning instead of
// failing the user's whole `npm install`. A checkout of this repository has no
// wasm/pkgdoc.wasm until it is built, so a broken build still fails there.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const root = path.join(__dirname, '..');
const build = spawnSync(process.execPath, [require.resolve('node-gyp-build/bin.js')], { cwd: root, stdio: 'inherit' });
if (build.status === 0) process.exit(0);

const wasm = path.join(root, 'wasm', 'pkgdoc.wasm');
if (!fs.existsSync(wasm) || process.env.PKGDOC_REQUIRE_NATIVE === '1') process.exit(build.status ?? 1);
console.warn(
  `pkgdoc: no prebuilt binary fits ${process.platform}-${process.arch} and none could be built here; ` +
    'pkgdoc will run its WebAssembly build (slower than native). Set PKGDOC_REQUIRE_NATIVE=1 to fail instead.',
);
process.exit(0);
