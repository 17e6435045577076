/*
 * Turns the settings table's text into the typed values of EffectiveSettings. Each reader parses
 * one setting's trimmed text and stores it; when the text cannot be read, the struct's initial
 * value stays and a warning naming the table default is appended. valueProblem runs the same
 * checks on one candidate value and returns the message instead, sharing the helpers here so both
 * paths accept and word things alike.
 */
#include "settings/effective.h"

#include <fmt/format.h>
#include <charconv>
#include <cstdlib>
#include <optional>

#include "util/data_root.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::settings {

namespace {

// Larger values are taken for typing slips: a week, a tebibyte.
constexpr int64_t kMaxTimeoutSeconds = 7 * 24 * 3600;
// 1 << 20 MiB is 1,048,576 MiB, a tebibyte; the timeout bound above is 604,800 seconds.
constexpr int64_t kMaxCacheMiB = int64_t{1} << 20;

// Trimmed text of the setting, or "" when there is no manager or no such id; callers parse this,
// while warnings quote the untrimmed Value.
std::string valueOf(const Manager* m, const std::string& id) {
  const Setting* s = m ? m->Get(id) : nullptr;
  return s ? std::string(util::trimSpace(s->Value)) : std::string();
}

// Reads a fresh default table rather than the manager, so it works with a null manager.
std::string defaultOf(const std::string& id) {
  for (const SettingsGroup& g : defaultGroups()) {
    for (const Setting& s : g.Settings) {
      if (s.ID == id) return s.Default;
    }
  }
  return "";
}

std::string notWhatIsWanted(const std::string& id, const std::string& value, const char* wanted) {
  return fmt::format("settings: {} is {}, not {}", id, util::goQuote(value), wanted);
}

// For example, a timeout of "abc" gives: settings: timeout is "abc", not a number of seconds above
// 0: using the default "300".
void warn(EffectiveSettings& out, const std::string& id, const std::string& value, const char* wanted) {
  out.Warnings.push_back(
      fmt::format("{}: using the default {}", notWhatIsWanted(id, value, wanted), util::goQuote(defaultOf(id))));
}

// Case-insensitive after trimming, so " TRUE " reads as true. With no manager or no such setting,
// the field keeps its value silently; an existing setting with any other text, empty included,
// warns.
void readBool(EffectiveSettings& out, const Manager* m, const std::string& id, bool& field) {
  std::string v = util::asciiLower(valueOf(m, id));
  if (v == "true") {
    field = true;
  } else if (v == "false") {
    field = false;
  } else if (m && m->Get(id)) {
    warn(out, id, m->Get(id)->Value, "true or false");
  }
}

}  // namespace

// "~" gives home itself and "~/x" gives home joined with "x"; "~user", relative paths and "~" with
// an empty home all give "". An absolute path is cleaned.
std::string namedCacheDir(const std::string& v, const std::string& home) {
  if (v == "~" || v.starts_with("~/")) return home.empty() ? "" : util::path::Join({home, v.substr(1)});
  return v.starts_with("/") ? util::path::Clean(v) : "";
}

void refuseCachePath(EffectiveSettings& out, const std::string& value, const std::string& why, const std::string& own) {
  out.Warnings.push_back(fmt::format("settings: WARNING \xE2\x80\x94 cache-path {} is {}: using the default cache {}",
                                     util::goQuote(value), why, util::goQuote(own)));
  out.CacheDir = own;
}

namespace {

// A whole number in [lo, hi], or none.
std::optional<int64_t> parseNumber(const std::string& v, int64_t lo, int64_t hi) {
  // from_chars takes no leading "+" or space, so "+5" fails; "12s" fails because parsing must
  // reach the end; "-3" parses but falls below lo.
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (v.empty() || ec != std::errc() || end != v.data() + v.size() || n < lo || n > hi) return std::nullopt;
  return n;
}

// Why a cache folder is refused ("the whole file system", ...), or none.
std::optional<std::string> refusedCacheDir(const std::string& dir, const std::string& home) {
  if (dir == "/") return "the whole file system";
  if (!home.empty() && dir == util::path::Clean(home)) return "the home folder itself";
  return std::nullopt;
}

// The default text is compared untrimmed, before namedCacheDir runs; a bad or refused value also
// falls back to the data root's own cache.
std::string cacheDir(EffectiveSettings& out, const Manager* m, const std::string& jevRoot, const std::string& home) {
  std::string own = util::DataRoot(jevRoot).cache();
  const Setting* s = m ? m->Get("cache-path") : nullptr;
  if (!s || s->Value == s->Default) return own;
  std::string dir = namedCacheDir(std::string(util::trimSpace(s->Value)), home);
  if (dir.empty()) {
    warn(out, "cache-path", s->Value, "an absolute path or one starting with ~/");
    return own;
  }
  // Pruning and doctor's measure walk the cache: never the whole disk or home.
  if (auto why = refusedCacheDir(dir, home)) {
    refuseCachePath(out, s->Value, *why, own);
    return own;
  }
  return dir;
}

const char* const kMirrorWanted = "an http(s) address or a folder path";

// An http(s) address without its trailing "/", or a folder ("~/" for
// `home`) as a clean absolute path; "" for none, and none when `raw` is
// neither.
std::optional<std::string> mirrorOf(const std::string& raw, const std::string& home) {
  std::string v(util::trimSpace(raw));
  if (v.empty()) return "";
  if (v.starts_with("http://") || v.starts_with("https://")) {
    size_t host = v.find("://") + 3;
    while (v.size() > host && v.ends_with("/")) v.pop_back();
    if (v.size() > host && v[host] != '/') return v;
  } else if (v.starts_with("/")) {
    return util::path::Clean(v);
  } else if ((v == "~" || v.starts_with("~/")) && !home.empty()) {
    return util::path::Join({home, v.substr(1)});
  }
  return std::nullopt;
}

std::string mirror(EffectiveSettings& out, const Manager* m, const std::string& home) {
  const char* env = std::getenv("JEV_MIRROR");
  // An empty JEV_MIRROR counts as unset and lets the setting decide; a non-empty but unreadable
  // one does not fall back to the setting but yields no mirror, with the warning naming
  // JEV_MIRROR.
  bool fromEnv = env != nullptr && *env != '\0';
  std::string raw = fromEnv ? env : (m && m->Get("download-mirror") ? m->Get("download-mirror")->Value : "");
  if (auto v = mirrorOf(raw, home)) return *v;
  out.Warnings.push_back(fmt::format("settings: {} is {}, not an http(s) address or a folder path: no mirror is used",
                                     fromEnv ? "JEV_MIRROR" : "download-mirror", util::goQuote(raw)));
  return "";
}

}  // namespace

EffectiveSettings effectiveSettings(const Manager* m, const std::string& jevRoot, const std::string& home) {
  EffectiveSettings out;
  readBool(out, m, "offline-mode", out.OfflineMode);
  readBool(out, m, "auto-clean", out.AutoClean);
  readBool(out, m, "strict-permissions", out.StrictPermissions);
  readBool(out, m, "verify-checksums", out.VerifyChecksums);
  // A missing setting keeps the struct's initial value without a warning. A timeout of 0 is
  // refused; a cache limit of 0 is accepted as unlimited.
  if (m && m->Get("timeout")) {
    if (auto n = parseNumber(valueOf(m, "timeout"), 1, kMaxTimeoutSeconds)) {
      out.Timeout = std::chrono::seconds(*n);
    } else {
      warn(out, "timeout", m->Get("timeout")->Value, "a number of seconds above 0");
    }
  }
  if (m && m->Get("cache-size-limit")) {
    if (auto n = parseNumber(valueOf(m, "cache-size-limit"), 0, kMaxCacheMiB)) {
      out.CacheSizeLimitMiB = static_cast<uint64_t>(*n);
    } else {
      warn(out, "cache-size-limit", m->Get("cache-size-limit")->Value, "a number of MiB (0 = unlimited)");
    }
  }
  out.CacheDir = cacheDir(out, m, jevRoot, home);
  out.Mirror = mirror(out, m, home);
  return out;
}

// Checks one candidate value without a manager and ignores JEV_MIRROR; ids it does not read, such
// as the dotfiles action, give none. The cache-path default text passes before any check.
std::optional<std::string> valueProblem(const std::string& id, const std::string& value, const std::string& home) {
  std::string v(util::trimSpace(value));
  if (id == "offline-mode" || id == "auto-clean" || id == "strict-permissions" || id == "verify-checksums") {
    std::string lower = util::asciiLower(v);
    if (lower != "true" && lower != "false") return notWhatIsWanted(id, value, "true or false");
  } else if (id == "timeout") {
    if (!parseNumber(v, 1, kMaxTimeoutSeconds)) return notWhatIsWanted(id, value, "a number of seconds above 0");
  } else if (id == "cache-size-limit") {
    if (!parseNumber(v, 0, kMaxCacheMiB)) return notWhatIsWanted(id, value, "a number of MiB (0 = unlimited)");
  } else if (id == "cache-path" && value != defaultOf(id)) {
    std::string dir = namedCacheDir(v, home);
    if (dir.empty()) return notWhatIsWanted(id, value, "an absolute path or one starting with ~/");
    if (auto why = refusedCacheDir(dir, home))
      return fmt::format("settings: cache-path {} is {}", util::goQuote(value), *why);
  } else if (id == "download-mirror" && !mirrorOf(value, home)) {
    return notWhatIsWanted(id, value, kMirrorWanted);
  }
  return std::nullopt;
}

}  // namespace jev::settings
