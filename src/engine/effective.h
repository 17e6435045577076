// The settings as an engine acts on them, and what they allow the installer.
#pragma once

#include <optional>
#include <string>

#include "installer/resolver.h"
#include "settings/effective.h"
#include "settings/manager.h"

namespace jev::engine {

// The settings of `manager` (defaults when null) for the data root `jevRoot`.
settings::EffectiveSettings readSettings(const settings::Manager* manager, const std::string& jevRoot);
// What the settings allow the installer's downloads and package managers.
installer::DownloadPolicy downloadPolicy(const settings::EffectiveSettings& s);
// Why the engine on `jevRoot` could not act on `value` as `setting`
// (settings::valueProblem, and a cache path other than the default that is
// a folder of files jev did not put there), or none.
std::optional<std::string> settingProblem(const settings::Setting& setting, const std::string& value,
                                          const std::string& jevRoot);

}  // namespace jev::engine
