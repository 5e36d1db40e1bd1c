'use strict';

// A module-definition file naming every function that the given Node-API
// headers declare, as exports of node.exe.
const fs = require('fs');

const names = new Set();
for (const file of process.argv.slice(2)) {
  const text = fs.readFileSync(file, 'utf8');
  for (const m of text.matchAll(/\bNAPI_EXTERN\b[^;{]*?\b((?:napi|node_api)_\w+)\s*\(/g)) names.add(m[1]);
}
if (names.size < 100) throw new Error(`only ${names.size} Node-API functions found in ${process.argv.slice(2).join(' ')}`);
process.stdout.write(`NAME node.exe\nEXPORTS\n${[...names].sort().map((n) => `  ${n}\n`).join('')}`);
