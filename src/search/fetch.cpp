/*
 * Fetches a profile bundle and its dotfiles from a remote repository through a Provider, which
 * validates the repository URL and builds raw-file URLs. Every download is capped in size, and
 * offline mode fails before any request is made. The profile YAML is decoded into a ProfileBundle
 * and validated: id and name are required, a bad description or version is cleared, and bad tool
 * ids are dropped. Tools are then filtered against the known ids and dotfile names are sanitized.
 * A dotfile's body is returned only when isSafeConfig accepts it.
 */
#include "search/fetch.h"

#include <re2/re2.h>

#include <fmt/format.h>

#include "util/path.h"
#include "util/text.h"
#include "util/yaml.h"

namespace jev::search {

namespace {

// FullMatch requires the whole string to match, so each pattern below acts as if anchored at both
// ends.
bool matches(std::string_view s, const RE2& re) { return RE2::FullMatch(s, re); }

const RE2& kSlug() {
  // Between 1 and 64 lowercase letters, digits or hyphens, with no leading or trailing hyphen; the
  // second alternative covers a single character, so "a" passes and "a-" fails.
  static const RE2 re("[a-z0-9][a-z0-9-]{0,62}[a-z0-9]|[a-z0-9]");
  return re;
}
const RE2& kName() {
  static const RE2 re("[A-Za-z0-9 _\\-]{1,100}");
  return re;
}
const RE2& kDesc() {
  // Up to 300 printable ASCII characters, space included; no tabs or line breaks.
  static const RE2 re("[\\x20-\\x7E]{0,300}");
  return re;
}
const RE2& kVersion() {
  static const RE2 re("[0-9]+\\.[0-9]+(?:\\.[0-9]+)?");
  return re;
}
const RE2& kSafeFilename() {
  static const RE2 re("[a-zA-Z0-9._/\\-]+");
  return re;
}

// Tried in order against the lower-cased content: command-execution idioms,
// then credential material (a PEM armour line, GitHub token prefixes, and
// assignments to well-known secret variables).
const std::vector<std::string>& executionPatterns() {
  // Each entry is a plain lower-case substring, so a match anywhere in the content, a comment
  // included, rejects the file.
  static const std::vector<std::string> patterns = {
      "#!/",
      "curl |",
      "curl|",
      "wget |",
      "wget|",
      "$(curl",
      "$(wget",
      "$(python",
      "$(perl",
      "$(ruby",
      "eval $(",
      "eval $`",
      "eval `",
      "`base64 -d",
      "base64 -d |",
      "python -c",
      "python3 -c",
      "perl -e",
      "ruby -e",
      "node -e",
      "nodejs -e",
      "deno eval",
      "deno run",
      "-----begin",
      "ghp_",
      "gho_",
      "github_pat_",
      "github_token=",
      "gh_token=",
      "gitlab_token=",
      "gitlab_ci_token=",
      "aws_secret_access_key=",
      "aws_access_key_id=",
  };
  return patterns;
}

}  // namespace

Result<std::string> fetchRaw(const std::string& url, uint64_t maxBytes) {
  std::string body;
  std::optional<Error> limit;
  auto tooBig = [&] { return Error(fmt::format("response exceeds {}-byte limit", maxBytes)); };
  auto response = fetchClient().Get(
      url,
      [&](std::string_view chunk, int64_t length) -> Status {
        // Fails as soon as the declared length or the bytes gathered so far would exceed the cap;
        // with maxBytes 100, 90 bytes held and a 20-byte chunk give 110, which is rejected. A
        // negative length skips the declared-length test.
        if ((length >= 0 && uint64_t(length) > maxBytes) || body.size() + chunk.size() > maxBytes) {
          // The error is kept so that the size-limit message is reported rather than whatever
          // failure the client builds from the callback's error.
          limit = tooBig();
          return fail(*limit);
        }
        body.append(chunk);
        return {};
      },
      maxBytes + 1, fetchOptions({"User-Agent: jev-search-fetch/1.0"}));
  if (limit) return fail(*limit);
  // The client stops past maxBytes + 1 on its own when a chunk jumps there.
  if (!response && errorIs(response.error(), util::http::ErrBodyTooLarge)) return fail(tooBig());
  if (!response) return fail(response.error());
  // Only status 200 succeeds; any other status, including other 2xx codes, is an error, and 404
  // gets its own message.
  if (response->Status == 404) return fail(Error("not found (HTTP 404)"));
  if (response->Status != 200) return fail(errorf("unexpected HTTP status {}", response->Status));
  return body;
}

Result<ProfileBundle> parseBundle(std::string_view yaml) {
  auto doc = util::yaml::parseDocument(yaml);
  if (!doc) return fail(doc.error());
  ProfileBundle b;
  util::yaml::Decoder d;
  // Keys other than these six are ignored. A value of the wrong kind is recorded in the decoder
  // and surfaces at finish.
  d.forEachPair(doc->root(), "a mapping (a profile)", [&](const std::string& key, const util::yaml::Node* v) {
    if (key == "id") d.readString(v, b.ID);
    if (key == "name") d.readString(v, b.Name);
    if (key == "description") d.readString(v, b.Description);
    if (key == "version") d.readString(v, b.Version);
    if (key == "tools") d.readStringList(v, b.Tools);
    if (key == "dotfiles") d.readStringList(v, b.Dotfiles);
  });
  if (auto st = d.finish(); !st) return fail(st.error());
  return b;
}

// Only id and name can fail the bundle; a bad description or version is cleared, and tool ids that
// are not slugs are dropped without error. Dotfile names are not checked here.
Status validateBundle(ProfileBundle& b) {
  if (b.ID.empty()) return fail(Error("missing required field 'id'"));
  if (!matches(b.ID, kSlug())) {
    return fail(
        errorf("'id' contains disallowed characters or format (got {}); only lowercase letters, digits, and "
               "hyphens are allowed",
               util::goQuote(b.ID)));
  }
  if (b.Name.empty()) return fail(Error("missing required field 'name'"));
  if (!matches(b.Name, kName())) {
    return fail(
        errorf("'name' contains disallowed characters (got {}); only letters, digits, spaces, underscores, "
               "and hyphens are allowed",
               util::goQuote(b.Name)));
  }
  if (!b.Description.empty() && !matches(b.Description, kDesc())) b.Description.clear();
  if (!b.Version.empty() && !matches(b.Version, kVersion())) b.Version.clear();
  std::erase_if(b.Tools, [](const std::string& id) { return !matches(id, kSlug()); });
  return {};
}

std::optional<std::string> sanitizeFilename(std::string_view name) {
  name = util::trimSpace(name);
  while (name.starts_with('/')) name.remove_prefix(1);
  // Any "..", even inside a name such as "a..b", rejects the name, so no parent reference survives
  // into the path.
  if (name.empty() || name.find("..") != std::string_view::npos) return std::nullopt;
  std::string cleaned = util::path::Clean(name);
  // A cleaned "." names no file and is rejected.
  if (cleaned == "." || !matches(cleaned, kSafeFilename())) return std::nullopt;
  return cleaned;
}

// Duplicates are found on the cleaned names, so "/.vimrc" and ".vimrc" collapse into one entry;
// order of first appearance is kept and unsafe names are dropped.
std::vector<std::string> sanitizeAndDedupeDotfiles(const std::vector<std::string>& dotfiles) {
  std::vector<std::string> out;
  for (const std::string& name : dotfiles) {
    auto cleaned = sanitizeFilename(name);
    if (cleaned && std::find(out.begin(), out.end(), *cleaned) == out.end()) out.push_back(*cleaned);
  }
  return out;
}

std::vector<std::string> filterAndDedupeKnownTools(const std::vector<std::string>& tools,
                                                   const std::set<std::string>& knownToolIDs) {
  std::vector<std::string> out;
  for (const std::string& id : tools) {
    // An empty known set disables the filter, so only duplicates are removed.
    bool known = knownToolIDs.empty() || knownToolIDs.contains(id);
    if (known && std::find(out.begin(), out.end(), id) == out.end()) out.push_back(id);
  }
  return out;
}

SafeVerdict isSafeConfig(std::string_view content) {
  if (!util::isValidUTF8(content)) return {false, "content is not valid UTF-8"};
  for (size_t i = 0; i < content.size(); ++i) {
    auto c = static_cast<unsigned char>(content[i]);
    // Only tab, line feed, carriage return and bytes 32 through 126 pass; valid UTF-8 such as "é"
    // still fails on its first byte, 0xC3, at that byte's offset.
    if (c != 9 && c != 10 && c != 13 && (c < 32 || c > 126)) {
      return {false, fmt::format("non-ASCII byte 0x{:02X} at offset {} (only printable ASCII is accepted)", c, i)};
    }
  }
  // Lowering the content makes the lower-case patterns match any letter case.
  std::string lower = util::asciiLower(content);
  for (const std::string& pattern : executionPatterns()) {
    if (lower.find(pattern) != std::string::npos)
      return {false, "contains disallowed pattern " + util::goQuote(pattern)};
  }
  return {true, ""};
}

static Error offlineError(const std::string& url) { return errorf("offline mode: {} is not in the cache", url); }

Result<ProfileBundle> Fetch(const Provider& provider, const std::string& repoURL,
                            const std::set<std::string>& knownToolIDs) {
  std::string q = util::goQuote(repoURL);
  if (!provider.ValidateRepoURL(repoURL)) return fail(errorf("invalid or unsupported repo URL: {}", q));
  std::string url = provider.RawFileURL(repoURL, "profile.yaml");
  if (url.empty()) return fail(errorf("provider could not construct raw URL for {}", q));
  // Offline mode is checked after the URL is built, so the error names the URL, and no request is
  // sent.
  if (provider.Offline()) return fail(offlineError(url));
  auto body = fetchRaw(url, kMaxProfileBytes);
  if (!body) return fail(errorf("fetch profile.yaml from {}: {}", q, body.error()));
  auto bundle = parseBundle(*body);
  if (!bundle) return fail(errorf("parse profile.yaml from {}: {}", q, bundle.error()));
  if (auto st = validateBundle(*bundle); !st) return fail(errorf("invalid profile.yaml from {}: {}", q, st.error()));
  // Filtering and sanitizing run only after validation succeeds; SourceRepo records the URL
  // exactly as the caller gave it.
  bundle->Tools = filterAndDedupeKnownTools(bundle->Tools, knownToolIDs);
  bundle->Dotfiles = sanitizeAndDedupeDotfiles(bundle->Dotfiles);
  bundle->SourceRepo = repoURL;
  return bundle;
}

Result<std::string> FetchDotfile(const Provider& provider, const std::string& repoURL, const std::string& filename) {
  if (!provider.ValidateRepoURL(repoURL)) return fail(errorf("invalid repo URL: {}", util::goQuote(repoURL)));
  // The name is sanitized before the URL is built, so the request stays under "dotfiles/" in the
  // repository.
  auto name = sanitizeFilename(filename);
  if (!name) return fail(errorf("unsafe dotfile filename: {}", util::goQuote(filename)));
  std::string url = provider.RawFileURL(repoURL, "dotfiles/" + *name);
  if (url.empty()) return fail(Error("provider could not construct raw URL"));
  if (provider.Offline()) return fail(offlineError(url));
  auto body = fetchRaw(url, kMaxDotfileBytes);
  if (!body) {
    return fail(errorf("fetch dotfile {} from {}: {}", util::goQuote(*name), util::goQuote(repoURL), body.error()));
  }
  // One disallowed byte or pattern rejects the whole file; nothing is partly returned.
  if (SafeVerdict v = isSafeConfig(*body); !v.ok) {
    return fail(errorf("dotfile {} from {} rejected: {}", util::goQuote(*name), util::goQuote(repoURL), v.reason));
  }
  return body;
}

}  // namespace jev::search
