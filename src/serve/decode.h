// Reading the records the service's clients send, out of parsed JSON.
#pragma once

#include <string>
#include <vector>

#include "catalog/tool.h"
#include "dotfiles/dotfile.h"
#include "engine/records.h"
#include "profiles/profile.h"
#include "util/json_reader.h"

namespace jev::serve {

using util::json::Reader;

void readTool(Reader& r, catalog::Tool& t);
void readToolVersion(Reader& r, catalog::ToolVersion& v);
void readProfile(Reader& r, profiles::Profile& p);
void readDotfile(Reader& r, dotfiles::Dotfile& d);
void readScannedConfig(Reader& r, engine::ScannedDotfileConfig& c);

}  // namespace jev::serve
