// Compiled by test/types.test.js with --strict; never run. A CommonJS file:
// the `require` condition of the package's exports, so index.d.ts.
import { readFileSync } from 'node:fs';
import type { Server } from 'node:http';
import { createServer } from 'pkgdoc/serve';
import type { ServeLogEntry, ServeOptions } from 'pkgdoc/serve';
import {
  DeletePropertyKind,
  applyEdits,
  Package,
  SetPropertyKind,
  deleteProperty,
  detectDeletePropertyPosition,
  detectSetPropertyPosition,
  getIn,
  hasIn,
  isPkgdocError,
  setProperty,
} from 'pkgdoc';
import type {
  TransformOptions,
  DeletePropertyPosition,
  Edit,
  EditError,
  Human,
  MetaInfo,
  PickedManifest,
  PickManifestOptions,
  PkgdocError,
  PositionPair,
  Repository,
  SetPropertyPosition,
  ValueSpan,
  Version,
  VersionDiff,
} from 'pkgdoc';
import pkgdoc = require('pkgdoc');

function assertNever(value: never): never {
  throw new Error(`unexpected ${String(value)}`);
}

const bytes: Buffer = readFileSync('chalk.json');

// Key paths and spans.
const span: ValueSpan | null = getIn(bytes, ['dist-tags', 'latest']);
if (span !== null) bytes.subarray(span.start, span.end);
const has: boolean = hasIn(new Uint8Array(bytes), ['name'] as const);
// @ts-expect-error a key path is an array of names
getIn(bytes, 'name');
// @ts-expect-error of strings only
hasIn(bytes, ['versions', 0]);
// @ts-expect-error the span may be null
getIn(bytes, ['name']).start;
// @ts-expect-error the bytes are a Uint8Array, not a string
getIn('{}', ['name']);

// The Package getters.
const pkg = new Package(bytes);
const name: string | null = pkg.name;
const description: string | null = pkg.description;
const readme: string | null = pkg.readme;
const readmeAt: PositionPair | null = pkg.readmePosition;
const tags: Record<string, string> | null = pkg.distTags;
const time: Record<string, string> | null = pkg.time;
const gone: boolean = pkg.isUnpublished;
const people: Human[] | null = pkg.maintainers;
const versions: Record<string, Version> = pkg.versions;
// @ts-expect-error getters are read-only
pkg.name = 'other';
// @ts-expect-error the bytes are required
new Package();

const repository = pkg.repository;
if (typeof repository === 'string') repository.toLowerCase();
else if (repository !== null) {
  const r: Repository = repository;
  r.url?.toLowerCase();
}

// Methods.
const at: PositionPair | null = pkg.getInPosition(['versions', '5.0.0']);
if (at !== null) {
  const [start, end] = at;
  JSON.parse(bytes.subarray(start, end).toString());
}
const latest: Version | null = pkg.getLatestVersion();
const one: Version | null = pkg.getVersion('1.0.0');
// @ts-expect-error the version is a string
pkg.getVersion(1);
const abbreviated: Buffer = pkg.abbreviate();
const policy: TransformOptions = { abbreviate: { time: true }, tarballs: { from: 'https://a/', to: 'http://b/' }, versions: { before: new Date(), exclude: '>=2' }, omit: ['readme'] };
const served: Buffer = pkg.transform(policy);
pkg.transform({ versions: { before: '2024-01-01' } });
// @ts-expect-error tarballs needs both prefixes
pkg.transform({ tarballs: { from: 'x' } });
const integrity: string | undefined = latest?.dist?.integrity;
const files: number | undefined = latest?.dist?.fileCount;
const publisher: string | undefined = latest?.npmUser?.name;
const shrinkwrap: boolean | undefined = latest?.hasShrinkwrap;
latest?.dist?.signatures?.map((s) => s.keyid);
latest?.dist?.attestations?.provenance?.predicateType;

const meta: MetaInfo = pkg.getMetaInfo();
const keys: string[] = meta.versionKeys;
const unpublished: boolean = meta.isUnpublished;
const metaTags: Record<string, string> | undefined = meta.distTags;

const diff: VersionDiff = pkg.diff(['1.0.0', '2.0.0']);
for (const [version, [start, end]] of diff.addedVersions) {
  const v: string = version;
  bytes.subarray(start, end);
}
const removed: string[] = diff.removedVersions;
// @ts-expect-error the versions are strings
pkg.diff([1]);

// Positions and the enum objects: each kind is its own name.
const set: SetPropertyPosition = detectSetPropertyPosition(bytes, ['dist-tags', 'next']);
switch (set.kind) {
  case SetPropertyKind.Add: {
    const previous: string | undefined = set.previous;
    break;
  }
  case 'Update':
  case SetPropertyKind.ParentNotFound:
  case SetPropertyKind.ParentNotObject:
    break;
  default:
    assertNever(set.kind);
}
const del: DeletePropertyPosition = detectDeletePropertyPosition(bytes, ['readme']);
switch (del.kind) {
  case DeletePropertyKind.FoundAndOnlyOne:
  case DeletePropertyKind.FoundAtStart:
  case DeletePropertyKind.FoundAtMiddle:
  case 'NotFound':
    break;
  default:
    assertNever(del.kind);
}
const add: 'Add' = SetPropertyKind.Add;
// @ts-expect-error the kinds are string enums, not numbers
const numbered: number = DeletePropertyKind.NotFound;
// @ts-expect-error an enum object has only its kinds
SetPropertyKind.Delete;

// Edits.
let edited: Buffer = setProperty(bytes, ['dist-tags', 'next'], '"7.0.0"');
edited = setProperty(edited, ['dist-tags', 'beta'], new TextEncoder().encode('"7.0.0-beta"'));
edited = deleteProperty(edited, ['readme']);
// @ts-expect-error the value is JSON text, not a value
setProperty(bytes, ['a'], 1);
const publish: Edit[] = [
  { keyPath: ['versions', '7.0.0'], value: '{"version":"7.0.0"}' },
  { keyPath: ['readme'], delete: true },
];
edited = applyEdits(edited, publish);
// @ts-expect-error an edit sets a value or deletes, not both
applyEdits(bytes, [{ keyPath: ['a'], value: '1', delete: true }]);
// @ts-expect-error a delete is marked with true
applyEdits(bytes, [{ keyPath: ['a'], delete: 1 }]);
try {
  applyEdits(bytes, publish);
} catch (e) {
  const failed: number = (e as EditError).index;
}

// The indexed form: written once, read in memory, by parts or from a file.
const cached: Buffer = new Package(bytes).toIndexed();
const kept: Package = Package.fromIndexed(cached);
const parts = new Uint8Array(cached.length);
Package.fromIndexed(parts, (start, end) => parts.set(cached.subarray(start, end), start));
// @ts-expect-error the reader is told offsets
Package.fromIndexed(cached, (start: string) => start);
const reedited: Buffer = kept.applyEdits(publish, { indexed: true });
kept.applyEdits(publish, {});
// @ts-expect-error the option is a boolean
kept.applyEdits(publish, { indexed: 'yes' });
const opened: Package = Package.open('package.json');
opened.close();
try {
  new Package(Buffer.from('{'));
} catch (e) {
  const error = e as PkgdocError;
  const message: string = error.message;
  if (error.code === 'InvalidArg' || error.code === 'ParentNotFound' || error.code === 'ParentNotObject') {
    error.code.toLowerCase();
  }
  // The guard narrows without a cast.
  if (isPkgdocError(e)) {
    const code: PkgdocError['code'] = e.code;
  }
  // @ts-expect-error without it, a caught value is unknown
  e.code;
}

// The module object as a whole.
const viaRequire: typeof Package = pkgdoc.Package;
pkgdoc.getIn(bytes, ['name']);

// Picking a manifest.
const picked: PickedManifest = new Package(bytes).pickManifest('^1.0.0', { before: new Date(), nodeVersion: null, avoid: '1.2.x', avoidStrict: true });
const pickedVersion: string | undefined = picked.version;
const pickOptions: PickManifestOptions = { defaultTag: 'next', includeStaged: true, npmVersion: '10.0.0' };
new Package(bytes).pickManifest(undefined, pickOptions);
const whole: unknown = new Package(bytes).manifest('1.0.0');
new Package(bytes).abbreviate({ time: true });

// The registry server of pkgdoc/serve.
const serveOptions: ServeOptions = { source: 'registry', url: 'http://127.0.0.1:4873/', before: new Date(), exclude: '>=2', timeout: 1000, maxSize: 1 << 20, cacheSize: 0, maxAge: 0 };
const server: Server = createServer({ ...serveOptions, log: (entry: ServeLogEntry) => (entry.type === 'access' ? entry.status : entry.message) });
server.close();
// @ts-expect-error a source is required
createServer({});
