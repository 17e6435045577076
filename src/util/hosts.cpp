/*
 * Each host function passes its own variable name and default to getenvOr on every call, and keeps
 * no state of its own.
 */
#include "util/hosts.h"

#include "util/text.h"

namespace jev::util::hosts {

std::string githubWeb() { return getenvOr("JEV_GITHUB_WEB_HOST", "github.com"); }
std::string githubAPI() { return getenvOr("JEV_GITHUB_API_HOST", "api.github.com"); }
std::string githubRaw() { return getenvOr("JEV_GITHUB_RAW_HOST", "raw.githubusercontent.com"); }

}  // namespace jev::util::hosts
