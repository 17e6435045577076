/*
 * Ignores SIGPIPE, then passes every argument, program name first, to runMain.
 */
#include <string>
#include <vector>

#include "cli/app.h"
#include "util/process.h"

int main(int argc, char** argv) {
  jev::util::process::ignoreSIGPIPE();
  std::vector<std::string> args(argv, argv + argc);
  return jev::cli::runMain(args);
}
