// Community profiles as a fetch returns them: any text gives an error or a
// bundle that keeps the promises of the cleaning steps, and any text gets a
// verdict as dotfile content.
#include <re2/re2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "search/fetch.h"

namespace {

using jev::search::ProfileBundle;

void require(bool ok) {
  if (!ok) std::abort();
}

const RE2 kSlug("[a-z0-9][a-z0-9-]{0,62}[a-z0-9]|[a-z0-9]");
const RE2 kName("[A-Za-z0-9 _\\-]{1,100}");
const RE2 kDescription("[\\x20-\\x7E]{0,300}");
const RE2 kVersion("[0-9]+\\.[0-9]+(?:\\.[0-9]+)?");
const RE2 kFileName("[a-zA-Z0-9._/\\-]+");

bool matches(std::string_view s, const RE2& re) { return RE2::FullMatch(s, re); }

template <typename T>
bool unique(const std::vector<T>& items) {
  return std::set<T>(items.begin(), items.end()).size() == items.size();
}

// The same steps as a fetch takes after the download.
void cleanAndCheck(ProfileBundle b, const std::set<std::string>& known) {
  if (!jev::search::validateBundle(b)) return;
  b.Tools = jev::search::filterAndDedupeKnownTools(b.Tools, known);
  b.Dotfiles = jev::search::sanitizeAndDedupeDotfiles(b.Dotfiles);

  require(matches(b.ID, kSlug));
  require(matches(b.Name, kName));
  require(b.Description.empty() || matches(b.Description, kDescription));
  require(b.Version.empty() || matches(b.Version, kVersion));
  require(unique(b.Tools));
  for (const std::string& id : b.Tools) require(matches(id, kSlug) && (known.empty() || known.contains(id)));
  require(unique(b.Dotfiles));
  for (const std::string& name : b.Dotfiles) {
    // A cleaned name stays below the dotfiles directory it is fetched from.
    require(matches(name, kFileName) && name != "." && !name.starts_with('/'));
    require(name.find("..") == std::string::npos && name.find("//") == std::string::npos);
    require(jev::search::sanitizeFilename(name) == name);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto bundle = jev::search::parseBundle(text)) {
    cleanAndCheck(*bundle, {});
    cleanAndCheck(*bundle, {"nmap", "jq", "wireshark"});
  }
  jev::search::SafeVerdict v = jev::search::isSafeConfig(text);
  require(v.ok == v.reason.empty());
  if (v.ok) {
    for (unsigned char c : text) require(c == '\t' || c == '\n' || c == '\r' || (c >= 32 && c <= 126));
  }
  return 0;
}
