/*
 * Lexical path handling over plain strings. Clean normalizes a path in one left-to-right pass.
 * Join, Dir, Abs, Rel, Within and Below clean their inputs before combining or comparing them, so
 * their results follow Clean's rules. checkElement guards single elements taken from outside data.
 */
#include "util/path.h"

#include <filesystem>
#include <vector>

#include "util/text.h"

namespace jev::util::path {

std::string Clean(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::string out;
  out.reserve(p.size());
  if (rooted) out += '/';
  // `dotdot` marks where ".." may still backtrack to.
  size_t dotdot = out.size();
  size_t i = rooted ? 1 : 0;
  while (i < p.size()) {
    if (p[i] == '/') {
      ++i;
    } else if (p[i] == '.' && (i + 1 == p.size() || p[i + 1] == '/')) {
      ++i;
    } else if (p[i] == '.' && p[i + 1] == '.' && (i + 2 == p.size() || p[i + 2] == '/')) {
      i += 2;
      // The last element written since `dotdot` is removed: `w` walks back to its separator, or to
      // `dotdot` itself. For example, "a/b/.." gives out "a/b", `w` stops at 1, and out becomes
      // "a".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before every element except the first; in a rooted path, the first
      // element follows the lone "/".
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      while (i < p.size() && p[i] != '/') out += p[i++];
    }
  }
  if (out.empty()) return ".";
  return out;
}

std::string Join(std::initializer_list<std::string_view> elems) {
  std::string joined;
  bool any = false;
  for (std::string_view e : elems) {
    if (e.empty()) continue;
    if (any) joined += '/';
    joined += e;
    any = true;
  }
  if (!any) return "";
  return Clean(joined);
}

std::string Base(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 0 && p.back() == '/') p.remove_suffix(1);
  if (p.empty()) return "/";
  size_t slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return std::string(p);
}

std::string Dir(std::string_view p) {
  size_t slash = p.rfind('/');
  std::string_view dir = slash == std::string_view::npos ? std::string_view() : p.substr(0, slash + 1);
  return Clean(dir);
}

// Splits a clean path into its elements. "." and "/" have none, and a leading '/' is dropped so
// that no empty first element appears.
static std::vector<std::string_view> elements(std::string_view p) {
  std::vector<std::string_view> out;
  if (p == "." || p == "/") return out;
  if (p[0] == '/') p.remove_prefix(1);
  size_t start = 0;
  while (start <= p.size()) {
    size_t slash = p.find('/', start);
    if (slash == std::string_view::npos) slash = p.size();
    out.push_back(p.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::optional<std::string> Rel(std::string_view basepath, std::string_view targpath) {
  std::string base = Clean(basepath);
  std::string targ = Clean(targpath);
  if (targ == base) return ".";
  if (IsAbs(base) != IsAbs(targ)) return std::nullopt;
  std::vector<std::string_view> b = elements(base);
  std::vector<std::string_view> t = elements(targ);
  size_t common = 0;
  while (common < b.size() && common < t.size() && b[common] == t[common]) ++common;
  // A ".." left in base past the common part stands for a directory whose name cannot be known
  // lexically. For example, base "../a" with target "b" gives nothing.
  for (size_t k = common; k < b.size(); ++k) {
    if (b[k] == "..") return std::nullopt;
  }
  std::string out;
  for (size_t k = common; k < b.size(); ++k) {
    if (!out.empty()) out += '/';
    out += "..";
  }
  for (size_t k = common; k < t.size(); ++k) {
    if (!out.empty()) out += '/';
    out += t[k];
  }
  return out.empty() ? "." : out;
}

namespace {

// Whether the clean path `p` is the clean `base` or below it (`strict`: only
// below it). In a clean path ".." elements come only first, so a part below
// `base` that starts with ".." climbs out of it.
bool cleanWithin(std::string_view p, std::string_view base, bool strict) {
  if (p == base) return !strict;
  if (IsAbs(p) != IsAbs(base)) return false;
  std::string_view rest;
  // Every path of the same kind lies below "/" or "."; for "/", the leading slash is cut so that
  // `rest` starts at the first element.
  if (base == "/" || base == ".") {
    rest = base == "/" ? p.substr(1) : p;
  } else if (p.size() > base.size() && p.starts_with(base) && p[base.size()] == '/') {
    rest = p.substr(base.size() + 1);
  } else {
    return false;
  }
  return rest != ".." && !rest.starts_with("../");
}

}  // namespace

bool Within(std::string_view p, std::string_view base) { return cleanWithin(Clean(p), Clean(base), false); }

bool Below(std::string_view p, std::string_view base) { return cleanWithin(Clean(p), Clean(base), true); }

std::string Abs(std::string_view p) {
  if (IsAbs(p)) return Clean(p);
  std::error_code ec;
  // If the working directory cannot be read, `cwd` is empty and Join returns `p` cleaned but still
  // relative.
  std::string cwd = std::filesystem::current_path(ec).string();
  return Join({cwd, p});
}

Status checkElement(std::string_view what, std::string_view value) {
  if (value.empty() || value == "." || value == ".." || value.find('/') != std::string_view::npos ||
      value.find('\0') != std::string_view::npos) {
    return fail(errorf("invalid {} {}: must be a single path element", what, goQuote(value)));
  }
  return {};
}

}  // namespace jev::util::path
