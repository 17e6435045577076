// sources.yaml, the places of a source's files, and staleness.
#include <fmt/format.h>

#include <algorithm>
#include <ctime>

#include "sources/sources.h"
#include "util/bounded_read.h"
#include "util/data_root.h"
#include "util/fields_json.h"
#include "util/fields_yaml.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/path.h"
#include "util/text.h"
#include "util/yaml.h"

namespace jev::sources {

namespace {

// File mirrors sources.yaml's top level, a mapping whose "sources" key holds the list.
struct File {
  std::vector<Source> Sources{};
};

constexpr auto fieldsOf(std::type_identity<File>) {
  using util::records::field;
  return util::records::table<File>(field("sources", &File::Sources).yaml("a list of sources"));
}

// sources.yaml is small; a larger file is no file of ours.
constexpr size_t kMaxSourcesFileBytes = 1 << 20;

// Only ASCII letters, digits, '-' and '_' count; a dot is refused.
bool nameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// One field as a YAML value: texts double-quoted with JSON's escapes, which
// YAML reads alike, so no value can turn into another kind.
template <typename M>
void appendValue(std::string& out, const M& value) {
  // Strings are quoted; any other field type is written through std::to_string.
  if constexpr (std::is_same_v<M, std::string>) {
    util::json::appendQuoted(out, value);
  } else {
    out += std::to_string(value);
  }
}

}  // namespace

util::json::Json toJson(const Source& s) { return util::records::toJson(s); }

std::string sourcesFile(const std::string& dataRoot) { return util::DataRoot(dataRoot).sourcesFile(); }
std::string treeDir(const std::string& dataRoot, const std::string& name) {
  return util::DataRoot(dataRoot).sourceDir(name);
}
std::string keyFile(const std::string& dataRoot, const std::string& name) {
  return util::DataRoot(dataRoot).sourceKey(name);
}

// The path-element check runs first; then the first character must be a letter or digit. For
// example, "my-src" passes, while "_x" and "a.b" fail.
Status checkName(std::string_view name) {
  if (auto st = util::path::checkElement("source name", name); !st) return st;
  // No dots: a name never meets a key file ("<name>.asc") or a staging
  // folder (".staging-...") beside the trees.
  if (!nameChar(name.front()) || name.front() == '-' || name.front() == '_' ||
      !std::all_of(name.begin(), name.end(), nameChar)) {
    return fail(errorf("invalid source name {}: use letters, digits, '-' and '_', starting with a letter or digit",
                       util::goQuote(name)));
  }
  return {};
}

Result<std::vector<Source>> readSources(const std::string& dataRoot) {
  std::string path = sourcesFile(dataRoot);
  // A missing file means no sources yet, not an error.
  if (util::exists(path) == false) return std::vector<Source>{};
  auto data = util::readFileAtMost(path, kMaxSourcesFileBytes);
  if (!data) return fail(errorf("read {}: {}", path, data.error()));
  auto doc = util::yaml::parseDocument(*data);
  if (!doc) return fail(errorf("read {}: {}", path, doc.error()));
  File file;
  util::yaml::Decoder d;
  util::records::decode(d, doc->root(), file);
  // finish reports any mismatch the decoder collected while walking the document.
  if (auto st = d.finish(); !st) return fail(errorf("read {}: {}", path, st.error()));
  for (const Source& s : file.Sources) {
    // Names read back pass the same check as new ones, because treeDir and keyFile join them into
    // paths.
    if (auto st = checkName(s.Name); !st) return fail(errorf("read {}: {}", path, st.error()));
  }
  return std::move(file.Sources);
}

Status writeSources(const std::string& dataRoot, const std::vector<Source>& sources) {
  // An empty list is written as "sources: []", so reading it back gives an empty list.
  std::string text = "# The catalog sources jev follows; change them with 'jev catalog'.\nsources:";
  if (sources.empty()) text += " []";
  text += "\n";
  for (const Source& s : sources) {
    const char* lead = "  - ";
    // Fields are written in table order. The first line of each source carries the "  - " list
    // marker, and the rest are indented four spaces to sit under it.
    util::records::forEach(util::records::tableOf<Source>(), [&](const auto& f) {
      text += lead;
      text += f.key;
      text += ": ";
      appendValue(text, s.*f.member);
      text += "\n";
      lead = "    ";
    });
  }
  // The data root is created first, since the atomic file is staged in that folder.
  if (auto st = util::mkdirAll(dataRoot, 0755); !st) return st;
  util::AtomicFile out(sourcesFile(dataRoot));
  // sources.yaml is replaced only when commit succeeds; a failed stage leaves the old file in
  // place.
  if (auto st = out.stage(text, 0644); !st) return st;
  return out.commit();
}

Result<std::vector<Layer>> layers(const std::string& dataRoot) {
  auto sources = readSources(dataRoot);
  if (!sources) return fail(sources.error());
  std::vector<Layer> out;
  // Layers keep the order of sources.yaml.
  for (const Source& s : *sources) out.push_back({.Name = s.Name, .Dir = treeDir(dataRoot, s.Name)});
  return out;
}

// The time is read back from formatNow's text, so a fixed clock set in tests applies here too. The
// system clock is used only if that text fails to parse.
std::time_t now() { return parseTime(util::formatNow("%Y-%m-%dT%H:%M:%SZ", true)).value_or(std::time(nullptr)); }

std::optional<std::time_t> parseTime(const std::string& text) {
  std::tm tm{};
  // The whole text must match the format, with nothing left after the 'Z'. timegm reads the fields
  // as UTC.
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return ::timegm(&tm);
}

std::vector<std::string> staleLines(const std::vector<Source>& sources, std::time_t at) {
  std::vector<std::string> lines;
  for (const Source& s : sources) {
    std::optional<std::time_t> updated = parseTime(s.Updated);
    // A source whose Updated is empty or unreadable is never reported stale.
    if (!updated) continue;
    int64_t age = static_cast<int64_t>(at - *updated);
    // Age must exceed seven whole days. At exactly 604800 seconds a source is not stale; at 694800
    // seconds (eight days and one hour) it is, and the message says 8 days.
    if (age > int64_t{kStaleDays} * 86400) {
      lines.push_back(fmt::format("{} was last updated {} days ago: run jev catalog update", s.Name, age / 86400));
    }
  }
  return lines;
}

}  // namespace jev::sources
