// The ES module entry. A .node file cannot be imported, so this loads the
// CommonJS entry and re-exports it under the same names.
import { createRequire } from 'node:module';

const pkgdoc = createRequire(import.meta.url)('./index.js');

export const {
  getIn,
  hasIn,
  SetPropertyKind,
  DeletePropertyKind,
  detectSetPropertyPosition,
  detectDeletePropertyPosition,
  Package,
  setProperty,
  deleteProperty,
  applyEdits,
  isPkgdocError,
  backend,
} = pkgdoc;

export default pkgdoc;
