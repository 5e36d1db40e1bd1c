'use strict';

// The oldest systems the shipped Linux binaries load on: the symbol versions
// they may need, at most those of Node 18's own Linux binaries (glibc 2.28,
// the libstdc++ of GCC 8, the libgcc_s of GCC 8).
const { spawnSync } = require('child_process');
const fs = require('fs');

const floor = { GLIBC: '2.28', GLIBCXX: '3.4.25', CXXABI: '1.3.11', GCC: '7.0.0' };

function newer(a, b) {
  const x = a.split('.').map(Number);
  const y = b.split('.').map(Number);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    if ((x[i] || 0) !== (y[i] || 0)) return (x[i] || 0) > (y[i] || 0);
  }
  return false;
}

// The versions an ELF file needs, from `readelf -V`: [{ file, name }].
function versionNeeds(file) {
  const r = spawnSync('readelf', ['-V', '--wide', file], { encoding: 'utf8' });
  if (r.error || r.status !== 0) throw new Error(`readelf -V ${file}: ${r.error || r.stderr}`);
  const needs = [];
  let library = null;
  let inNeeds = false;
  for (const line of r.stdout.split('\n')) {
    if (/^Version needs section/.test(line)) inNeeds = true;
    else if (/^\S/.test(line)) inNeeds = false;
    if (!inNeeds) continue;
    const lib = /File: (\S+)/.exec(line);
    if (lib) library = lib[1];
    const name = /Name: (\S+)/.exec(line);
    if (name) needs.push({ file: library, name: name[1] });
  }
  return needs;
}

// What an ELF binary needs beyond the floor, as texts; throws when it needs
// no glibc version at all (then the reading went wrong).
function aboveFloor(file) {
  const needs = versionNeeds(file);
  if (!needs.some((n) => n.name.startsWith('GLIBC_'))) throw new Error(`${file}: no glibc version needs read`);
  const out = [];
  for (const { file: lib, name } of needs) {
    const m = /^([A-Z]+)_([0-9.]+)$/.exec(name);
    if (!m || !(m[1] in floor)) out.push(`${lib} ${name} (unknown)`);
    else if (newer(m[2], floor[m[1]])) out.push(`${lib} ${name} (above ${m[1]}_${floor[m[1]]})`);
  }
  return out;
}

// The DLLs that every Windows has: a Windows binary imports from no other
// (libstdc++ and libgcc are linked in; the Node-API is delay-loaded from
// the host process, so it is no import here).
const systemDlls = new Set(['kernel32.dll', 'msvcrt.dll', 'ntdll.dll', 'advapi32.dll', 'user32.dll', 'ws2_32.dll', 'bcrypt.dll']);

// The DLLs a PE file imports, from `objdump -p`.
function dllImports(file) {
  const r = spawnSync('objdump', ['-p', file], { encoding: 'utf8', maxBuffer: 1 << 26 });
  if (r.error || r.status !== 0) throw new Error(`objdump -p ${file}: ${r.error || r.stderr}`);
  return [...r.stdout.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1]);
}

function foreignImports(file) {
  const dlls = dllImports(file);
  if (dlls.length === 0) throw new Error(`${file}: no imports read`);
  return dlls.filter((d) => !systemDlls.has(d.toLowerCase()));
}

// 'elf', 'pe' or null, from the first bytes.
function format(file) {
  const fd = fs.openSync(file, 'r');
  try {
    const head = Buffer.alloc(4);
    fs.readSync(fd, head, 0, 4, 0);
    if (head.equals(Buffer.from([0x7f, 0x45, 0x4c, 0x46]))) return 'elf';
    if (head[0] === 0x4d && head[1] === 0x5a) return 'pe';
    return null;
  } finally {
    fs.closeSync(fd);
  }
}

module.exports = { floor, versionNeeds, aboveFloor, dllImports, foreignImports, format, newer };
