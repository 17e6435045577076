// last-search.json: the numbered results of the last search that printed
// any, so that later commands take a number in place of an id or address.
#include <algorithm>
#include <charconv>
#include <iterator>
#include <optional>

#include <fmt/format.h>

#include "cli/command_support.h"
#include "util/bounded_read.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/json_reader.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::cli {

namespace {

using util::json::Json;

constexpr const char* kLastSearchFile = "last-search.json";

// Far beyond any saved list; a larger file is no list of ours.
constexpr size_t kMaxLastSearchBytes = 1 << 20;

// An optional sign and decimal digits that fit 64 bits, nothing else.
std::optional<int64_t> parseDecimal(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (s[0] == '+') s.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return n;
}

void readItem(util::json::Reader& r, lastSearchItem& item) {
  r.integer("n", item.N).text("type", item.Type).text("id", item.ID).text("url", item.URL).text("name", item.Name);
}

// The saved list as a strict decoder reads it: unknown keys and null items
// pass, a member of the wrong kind does not.
std::optional<lastSearch> decodeLastSearch(std::string_view text) {
  auto doc = util::json::parse(text);
  if (!doc) return std::nullopt;
  lastSearch saved;
  util::json::Reader r(*doc, "last search");
  r.text("query", saved.Query).objects("items", saved.Items, readItem);
  if (r.error()) return std::nullopt;
  return saved;
}

// The saved list as compact JSON, written without a tree: the same bytes as
// marshalling {"query", "items": [{"n", "type", "id", "url", "name"}]}.
std::string encodeLastSearch(const std::string& query, const std::vector<lastSearchItem>& items) {
  std::string out = "{\"query\":";
  util::json::appendQuoted(out, query);
  out += ",\"items\":[";
  for (const lastSearchItem& item : items) {
    if (&item != items.data()) out += ',';
    fmt::format_to(std::back_inserter(out), "{{\"n\":{},\"type\":", item.N);
    util::json::appendQuoted(out, item.Type);
    out += ",\"id\":";
    util::json::appendQuoted(out, item.ID);
    out += ",\"url\":";
    util::json::appendQuoted(out, item.URL);
    out += ",\"name\":";
    util::json::appendQuoted(out, item.Name);
    out += '}';
  }
  out += "]}";
  return out;
}

}  // namespace

void saveLastSearch(const std::string& jevRoot, const std::string& query, const std::vector<lastSearchItem>& items) {
  // The numbered results are derived data the next search writes again, and a
  // file torn by a crash reads as "corrupted ... run 'jev search' again":
  // waiting for the disk (a second on a busy one) is not worth it.
  util::AtomicFile file(util::path::Join({jevRoot, kLastSearchFile}), util::AtomicFile::Durability::CacheOnly);
  if (file.stage(encodeLastSearch(query, items), 0644)) (void)file.commit();
}

Result<resolvedArg> resolveArg(const std::string& jevRoot, const std::string& arg) {
  std::optional<int64_t> number = parseDecimal(arg);
  if (!number) return resolvedArg{.Text = arg};
  auto text = util::readFileAtMost(util::path::Join({jevRoot, kLastSearchFile}), kMaxLastSearchBytes);
  if (!text && errorIs(text.error(), util::ErrTooLarge)) return fail(text.error());
  if (!text) return fail(Error("no recent search \xE2\x80\x94 run 'jev search <query>' first"));
  std::optional<lastSearch> saved = decodeLastSearch(*text);
  if (!saved) return fail(Error("corrupted last-search file \xE2\x80\x94 run 'jev search' again"));
  for (const lastSearchItem& item : saved->Items) {
    if (item.N != *number) continue;
    // The saved text goes on into messages: nothing in it may reach the
    // terminal as a control character.
    if (item.Type == "tool" || item.Type == "profile") return resolvedArg{util::terminalSafe(item.ID), item.Type};
    if (item.Type == "bundle") return resolvedArg{util::terminalSafe(item.URL), item.Type};
  }
  return fail(errorf("no item [{}] in last search \xE2\x80\x94 run 'jev search' again", *number));
}

}  // namespace jev::cli
