/*
 * Each reader hands the whole record to util::records::read with the same reader, so which JSON
 * members fill each record type is settled there, not here.
 */
#include "serve/decode.h"

#include "util/fields_json.h"

namespace jev::serve {

void readToolVersion(Reader& r, catalog::ToolVersion& v) { util::records::read(r, v); }
void readTool(Reader& r, catalog::Tool& t) { util::records::read(r, t); }
void readProfile(Reader& r, profiles::Profile& p) { util::records::read(r, p); }
void readDotfile(Reader& r, dotfiles::Dotfile& d) { util::records::read(r, d); }
void readScannedConfig(Reader& r, engine::ScannedDotfileConfig& c) { util::records::read(r, c); }

}  // namespace jev::serve
