#include "util/hosts.h"

#include "util/text.h"

namespace jev::util::hosts {

std::string githubWeb() { return getenvOr("JEV_GITHUB_WEB_HOST", "github.com"); }

}  // namespace jev::util::hosts
