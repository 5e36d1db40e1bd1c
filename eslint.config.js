'use strict';

// The recommended rules over every JavaScript file of the repository, with
// the globals of where each runs.
const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  { ignores: ['node_modules/', 'build/', 'build-*/', 'prebuilds/', 'fuzz/out/', 'wasm/browser.mjs'] },
  js.configs.recommended,
  {
    files: ['**/*.js', '**/*.cjs'],
    languageOptions: { sourceType: 'commonjs', globals: globals.node },
  },
  {
    files: ['**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: globals.node },
  },
  {
    rules: {
      // `_name` marks what is unused on purpose, as does a variable that takes a
      // member out of a rest object; a caught error may go unused.
      'no-empty': ['error', { allowEmptyCatch: true }],
      'no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_', caughtErrors: 'none', ignoreRestSiblings: true }],
    },
  },
  {
    // The command turns a caught error into its own one-line message for the
    // terminal, where a cause is not shown.
    files: ['bin/pkgdoc.js', 'lib/cli/*.js'],
    rules: { 'preserve-caught-error': 'off' },
  },
];
