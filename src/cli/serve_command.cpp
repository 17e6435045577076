// `jev serve --stdio`: the JSON-RPC service for the terminal UI.
#include <unistd.h>

#include <cstdio>

#include "assets/assets.h"
#include "cli/actions.h"
#include "cli/command_support.h"
#include "engine/engine.h"
#include "serve/server.h"
#include "util/log.h"

namespace jev::cli {

namespace {

// Keeps standard output for the protocol alone: the protocol gets its own
// descriptor, and descriptor 1 becomes standard error, so nothing else this
// process or its children print can break a line of the protocol.
Result<int> takeStdoutForProtocol() {
  std::fflush(stdout);
  int protocol = ::dup(STDOUT_FILENO);
  if (protocol < 0) return fail(Error::fromErrno("dup", "standard output", errno));
  if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    ::close(protocol);
    return fail(Error::fromErrno("dup2", "standard output", errno));
  }
  return protocol;
}

}  // namespace

Status serveAction(Context& ctx) {
  if (!ctx.Bool("stdio")) return fail(Error("jev serve currently requires --stdio"));
  util::standardLog().setOutput(stderr);
  // The engine's installer and backends log through the relay, which the
  // service points at the client with the engine's own lines.
  auto relay = std::make_shared<serve::LogRelay>();
  auto e = engine::Engine::New({[&](engine::Config& c) {
    c.EmbeddedCatalog = &assets::tree();
    c.EmbeddedProfiles = &assets::tree();
    c.Logger = relay;
  }});
  if (!e) return fail(wrapInitEngineErr(e.error()));
  auto protocol = takeStdoutForProtocol();
  if (!protocol) return fail(errorf("serve: {}", protocol.error()));
  Status st = serve::Run(**e, STDIN_FILENO, *protocol, relay.get());
  ::close(*protocol);
  return st;
}

}  // namespace jev::cli
