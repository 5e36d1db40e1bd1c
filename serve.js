'use strict';

// The entry point pkgdoc/serve (also where resolvers without package
// exports look for it).
module.exports = require('./lib/serve.js');
