#ifndef VELLOC_REPO_TDSSERVER_H
#define VELLOC_REPO_TDSSERVER_H

#include "protocol/ServeOptions.h"

namespace repo {

// Listens on options.host:options.port, prints "listening on HOST:PORT" on
// standard output once bound, and serves each client on a thread of its own
// until SIGTERM or SIGINT. Returns the process exit status.
int serve(const ServeOptions& options);

}  // namespace repo

#endif
