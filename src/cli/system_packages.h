// What removing a tool leaves behind: a tool installed through apt or
// Homebrew only loses jev's wrapper, the system package stays.
#pragma once

#include <string>
#include <vector>

#include "engine/api.h"

namespace jev::cli {

// One line per tool among `removed` that apt or Homebrew installed, in the
// order first met: "jq: the apt package jq stays installed; remove it with:
// sudo apt-get remove jq" ("brew uninstall jq" for Homebrew). The package is
// the catalog method's, else the tool id.
std::vector<std::string> systemPackageNotes(engine::ToolsApi& e, const std::vector<metadata::InstalledTool>& removed);

}  // namespace jev::cli
