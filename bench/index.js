'use strict';

// Runs every benchmark of the package side by side with the JSON.parse way
// of getting the same answer.
const fs = require('fs');
const path = require('path');

const only = process.argv.slice(2);
const files = fs
  .readdirSync(__dirname)
  .filter((f) => f.endsWith('.js') && !['index.js', 'harness.js'].includes(f))
  .filter((f) => only.length === 0 || only.some((o) => f.includes(o)))
  .sort();

console.log(`node ${process.version}, ${process.arch}; time per call: pkgdoc vs JSON.parse way, ratio`);
console.log('floor: JSON.parse of the result written as JSON text, and pkgdoc\'s time as a multiple of it\n');
(async () => {
  for (const file of files) {
    console.log(`## ${file.replace(/\.js$/, '')}`);
    // A benchmark that must let the event loop turn exports its promise.
    await require(path.join(__dirname, file)).done;
    console.log();
  }
})();
