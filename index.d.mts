// Types of the ES module entry: the same names as the CommonJS entry, and
// the whole module as the default export.
import * as pkgdoc from './index.js';

export * from './index.js';
export default pkgdoc;
