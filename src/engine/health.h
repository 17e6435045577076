// The health checks the doctor runs, each on its own for the command line's
// report. The records they return (DoctorCheck) are the engine's.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "metadata/store.h"

namespace jev::engine {

struct DoctorCheck;

// Whether the record's install directory is not empty and does not exist
// (other failures to examine it do not count).
bool installDirMissing(const metadata::InstalledTool& record);
// The records whose install directory is missing.
size_t orphanedRecords(const std::vector<metadata::InstalledTool>& records);

// Whether the data root's bin directory is on this process's PATH: "PATH",
// ok; else a warning that says to open a new shell (or source the start-up
// file) when the start-up file holds the PATH block, and to let an install
// add it when it does not.
DoctorCheck pathCheck(const std::string& jevRoot);
// The problems of what is live, one check each with the command that fixes
// it: "shell" when bin is on PATH but the start-up file would not put it
// there in a new shell (never inside a bubble); "bin" for every entry of
// <jevRoot>/bin that does not lead to an executable file, or that is a
// script whose interpreter, or whose `exec` line's program (the wrappers
// written for apt, Homebrew and pip tools), is gone. `records` name the
// installed tool behind an entry, for the fix.
std::vector<DoctorCheck> liveChecks(const std::string& jevRoot, const std::vector<metadata::InstalledTool>& records);

// The temporary files under the data root that killed writers left (see
// util::staleTemporaryFiles), outside the tools, bin and dotfiles trees.
std::vector<std::string> staleTemporaryFiles(const std::string& jevRoot);

}  // namespace jev::engine
