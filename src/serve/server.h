// JSON-RPC 2.0 over a pair of byte streams: one request per line in, one
// response or notification per line out. Requests are handled one at a
// time on the reading thread; while one runs, every line the engine logs
// goes to the client as a "log" notification before the response.
#pragma once

#include "engine/api.h"
#include "util/error.h"

namespace jev::serve {

// The longest request line, line end included.
inline constexpr size_t kMaxLineBytes = 4 << 20;

// Serves `eng` from descriptor `in` to descriptor `out` until the input
// ends. Installs a notifying logger in the engine, which keeps it. Fails as
// "serve: read: <cause>" when reading fails or a line is too long; the
// lines before it have been answered.
Status Run(engine::Api& eng, int in, int out);

}  // namespace jev::serve
