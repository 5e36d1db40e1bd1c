'use strict';

// A request that ends in an HTTP status: `message` is what the client is
// told (never a local path or an upstream's words), `cause` what the log
// says.
class ServeError extends Error {
  constructor(status, message, cause) {
    super(message);
    this.status = status;
    if (cause !== undefined) this.cause = cause;
  }
}

module.exports = { ServeError };
