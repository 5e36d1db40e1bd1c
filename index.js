'use strict';

// The native module (or its WebAssembly build), loaded once for every entry.
const { exports: native, backend } = require('./lib/binding');
const { setProperty, deleteProperty } = require('./lib/edit');
const { applyEdits } = require('./lib/apply');
const { isPkgdocError } = require('./lib/inspect');

// The native exports keep their order; the JavaScript helpers follow, then
// `backend`: 'native' or 'wasm', whichever build answers.
module.exports = { ...native, setProperty, deleteProperty, applyEdits, isPkgdocError, backend };
