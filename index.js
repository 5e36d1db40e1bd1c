'use strict';

// Prebuilt binaries first, then the local build.
const native = require('node-gyp-build')(__dirname);
const { setProperty, deleteProperty } = require('./lib/edit');
const { applyEdits } = require('./lib/apply');

// The native exports keep their order; the JavaScript helpers follow.
module.exports = { ...native, setProperty, deleteProperty, applyEdits };
