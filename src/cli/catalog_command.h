// What other commands show of the catalog sources.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace jev::cli {

// "<name> was last updated <n> days ago: run jev catalog update" for each
// stale source of `dataRoot`; none when sources.yaml cannot be read.
std::vector<std::string> staleSourceLines(const std::string& dataRoot);
// The same lines on standard output.
void printStaleSources(const std::string& dataRoot);
// Each source's name and whether it is an unsigned archive.
std::map<std::string, bool> unsignedSources(const std::string& dataRoot);

}  // namespace jev::cli
