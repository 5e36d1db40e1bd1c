// Compiled by test/types.test.js with --strict; never run. An ES module: the
// `import` condition of the package's exports, so index.d.mts.
import pkgdoc, { Package, SetPropertyKind, getIn, isPkgdocError, setProperty } from 'pkgdoc';
import type { PickedManifest, Version, ValueSpan } from 'pkgdoc';
import { createServer } from 'pkgdoc/serve';

const bytes = new Uint8Array(0);
const pkg: Package = new pkgdoc.Package(bytes);
const same: typeof Package = pkgdoc.Package;
const latest: Version | null = pkg.getLatestVersion();
const span: ValueSpan | null = getIn(bytes, ['name']);
const add: 'Add' = SetPropertyKind.Add;
const edited: Buffer = setProperty(bytes, ['name'], '"x"');
pkgdoc.deleteProperty(edited, ['name']);
const guarded: boolean = isPkgdocError(new Error('x')) && pkgdoc.isPkgdocError(null);
// @ts-expect-error the default export is the module, not the class
new pkgdoc(bytes);
const picked: PickedManifest = pkg.pickManifest('latest', { before: '2020-01-01' });
const manifest: unknown = pkg.manifest('1.0.0');
createServer({ source: 'https://registry.example/', omit: ['readme'] }).close();
