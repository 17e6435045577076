// Host names of outside services. Each is a setting with a default, and can
// be changed through an environment variable (tests point them at loopback).
#pragma once

#include <string>

namespace jev::util::hosts {

// The GitHub web host ("github.com"; JEV_GITHUB_WEB_HOST).
std::string githubWeb();
// The GitHub API host ("api.github.com"; JEV_GITHUB_API_HOST).
std::string githubAPI();
// The GitHub raw-content host ("raw.githubusercontent.com"; JEV_GITHUB_RAW_HOST).
std::string githubRaw();

}  // namespace jev::util::hosts
