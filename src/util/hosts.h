// Host names of outside services. Each is a setting with a default, and can
// be changed through an environment variable (tests point them at loopback).
#pragma once

#include <string>

namespace jev::util::hosts {

// The GitHub web host ("github.com"; JEV_GITHUB_WEB_HOST).
std::string githubWeb();

}  // namespace jev::util::hosts
