#include "util/hosts.h"

#include <cstdlib>

namespace jev::util::hosts {

namespace {
std::string setting(const char* env, const char* fallback) {
  const char* v = std::getenv(env);
  return v != nullptr && *v != '\0' ? v : fallback;
}
}  // namespace

std::string githubWeb() { return setting("JEV_GITHUB_WEB_HOST", "github.com"); }

}  // namespace jev::util::hosts
