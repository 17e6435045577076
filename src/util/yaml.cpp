#include "util/yaml.h"

#include <yaml.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <map>
#include <unordered_map>

#include "util/text.h"

namespace jev::util::yaml {
namespace {

// Aliases may add at most this many nodes beyond the document's own count
// when expanded; more is refused rather than decoded ("billion laughs"), so
// what a reader walks stays a small multiple of the text.
constexpr uint64_t kAliasAllowance = 10'000;

// Expanded sizes saturate here instead of overflowing.
constexpr uint64_t kSaturated = uint64_t(1) << 62;

uint64_t saturatingAdd(uint64_t a, uint64_t b) { return std::min(a + b, kSaturated); }

// The deepest nesting a text may hold; the parser is never shown more.
constexpr int kMaxDepth = 1000;

// The deepest nesting of [] and {} within it: libyaml's work for every
// token grows with the open flow collections (999 of them made a 1 MB file
// take 9 s), and no record is written with more than a few.
constexpr int kMaxFlowDepth = 100;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool looksLikeFloat(std::string_view s) {
  // [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
  size_t intDigits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++intDigits;
  size_t fracDigits = 0;
  bool dot = false;
  if (i < s.size() && s[i] == '.') {
    dot = true;
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++fracDigits;
  }
  if (intDigits == 0 && !(dot && fracDigits > 0)) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == s.size();
}

// Parses an integer the way plain YAML scalars are read: optional sign,
// 0x/0o/0b prefixes, '_' separators ignored.
bool parseInt(std::string_view s, int64_t& out) {
  std::string plain;
  plain.reserve(s.size());
  for (char c : s) {
    if (c != '_') plain += c;
  }
  std::string_view p = plain;
  bool neg = false;
  if (!p.empty() && (p[0] == '-' || p[0] == '+')) {
    neg = p[0] == '-';
    p.remove_prefix(1);
  }
  int base = 10;
  if (p.size() > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
  } else if (p.size() > 2 && p[0] == '0' && (p[1] == 'o' || p[1] == 'O')) {
    base = 8;
  } else if (p.size() > 2 && p[0] == '0' && (p[1] == 'b' || p[1] == 'B')) {
    base = 2;
  }
  if (base != 10) p.remove_prefix(2);
  if (p.empty()) return false;
  uint64_t magnitude = 0;
  auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), magnitude, base);
  if (ec != std::errc() || ptr != p.data() + p.size()) return false;
  if (neg) {
    if (magnitude > static_cast<uint64_t>(INT64_MAX) + 1) return false;
    out = static_cast<int64_t>(0 - magnitude);
  } else {
    if (magnitude > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(magnitude);
  }
  return true;
}

bool looksLikeTimestamp(std::string_view s) {
  // YYYY-M-D at the start is enough to tell it from other plain scalars.
  if (s.size() < 8) return false;
  for (int i = 0; i < 4; ++i) {
    if (!isDigit(s[i])) return false;
  }
  return s[4] == '-' && isDigit(s[5]);
}

std::string resolvePlain(std::string_view v) {
  if (v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL") return "!!null";
  if (v == "true" || v == "True" || v == "TRUE" || v == "false" || v == "False" || v == "FALSE") return "!!bool";
  if (v == ".inf" || v == ".Inf" || v == ".INF" || v == "+.inf" || v == "+.Inf" || v == "+.INF" || v == "-.inf" ||
      v == "-.Inf" || v == "-.INF" || v == ".nan" || v == ".NaN" || v == ".NAN") {
    return "!!float";
  }
  char c = v[0];
  if (isDigit(c) || c == '-' || c == '+' || c == '.') {
    int64_t ignored;
    if (parseInt(v, ignored)) return "!!int";
    if (looksLikeFloat(v)) return "!!float";
    if (looksLikeTimestamp(v)) return "!!timestamp";
  }
  return "!!str";
}

std::string shortTag(const char* tag) {
  std::string_view t = tag;
  constexpr std::string_view prefix = "tag:yaml.org,2002:";
  if (t.starts_with(prefix)) return "!!" + std::string(t.substr(prefix.size()));
  return std::string(t);
}

}  // namespace

namespace {

// Estimates the nesting of a YAML text without parsing it, erring high, so
// that libyaml (whose cost grows with the square of the depth) never sees a
// text nested deeper than the limit. A block line nests one deeper than the
// nearest line above it with less indentation, plus one for each leading
// "- " or "? "; flow brackets add to the depth of the line they open on.
class DepthScan {
 public:
  DepthScan(std::string_view text, int limit, int flowLimit) : s_(text), limit_(limit), flowLimit_(flowLimit) {}

  // Whether the limit passed was the one on flow collections.
  bool flowTooDeep() const { return flow_ > flowLimit_; }

  // The line (from 1) where the estimate first passes the limit, or 0.
  int tooDeepAt() {
    while (i_ < s_.size()) {
      if (flow_ > 0 ? !flowLine() : !blockLine()) return line_;
      ++line_;
    }
    return 0;
  }

 private:
  static bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
  bool at(size_t k, char c) const { return k < s_.size() && s_[k] == c; }
  bool blankAt(size_t k) const { return k >= s_.size() || isBlank(s_[k]) || s_[k] == '\n'; }
  size_t lineEnd() const { return std::min(s_.find('\n', i_), s_.size()); }

  // One line outside flow collections; false when it nests too deep.
  bool blockLine() {
    size_t start = i_;
    while (at(i_, ' ')) ++i_;
    size_t column = i_ - start;
    if (i_ >= s_.size() || s_[i_] == '\n' || s_[i_] == '#' || (scalarColumn_ >= 0 && column > size_t(scalarColumn_))) {
      i_ = lineEnd() + 1;
      return true;
    }
    scalarColumn_ = -1;
    while (!open_.empty() && open_.back().first >= column) open_.pop_back();
    int depth = (open_.empty() ? 0 : open_.back().second) + 1;
    while ((at(i_, '-') || at(i_, '?')) && blankAt(i_ + 1)) {
      ++depth, ++i_;
      while (i_ < s_.size() && isBlank(s_[i_])) ++i_;
    }
    open_.emplace_back(column, depth);
    base_ = depth;
    if (depth > limit_) return false;
    bool ok = rest(true);
    if (flow_ == 0 && endsWithBlockScalar()) scalarColumn_ = int(column);
    return ok;
  }

  // A line that continues a flow collection.
  bool flowLine() { return rest(true); }

  // Scans to the end of the line, counting flow brackets; `boundary` says a
  // new node may start here (so a quote opens a string, a bracket a flow).
  bool rest(bool boundary) {
    lastToken_ = {};
    for (; i_ < s_.size() && s_[i_] != '\n'; ++i_) {
      char c = s_[i_];
      if (c == '#' && (i_ == 0 || isBlank(s_[i_ - 1]) || s_[i_ - 1] == '\n')) {
        i_ = lineEnd();
        break;
      }
      if (isBlank(c)) continue;
      if (lastToken_.data() == nullptr || isBlank(s_[i_ - 1])) lastToken_ = s_.substr(i_, 0);
      lastToken_ = std::string_view(lastToken_.data(), size_t(s_.data() + i_ + 1 - lastToken_.data()));
      if (boundary && (c == '"' || c == '\'')) {
        skipQuoted(c);
        boundary = false;
      } else if (boundary && (c == '&' || c == '!')) {
        while (i_ + 1 < s_.size() && !blankAt(i_ + 1) && s_[i_ + 1] != '[' && s_[i_ + 1] != '{') ++i_;
      } else if ((c == '[' || c == '{') && (boundary || flow_ > 0)) {
        if (base_ + ++flow_ > limit_ || flow_ > flowLimit_) return false;
        boundary = true;
      } else if ((c == ']' || c == '}') && flow_ > 0) {
        --flow_;
        boundary = false;
      } else {
        boundary = (c == ',' && flow_ > 0) || (c == ':' && (flow_ > 0 || blankAt(i_ + 1))) ||
                   ((c == '-' || c == '?') && boundary && blankAt(i_ + 1));
      }
    }
    ++i_;
    return true;
  }

  // Skips a quoted scalar, which may run over several lines.
  void skipQuoted(char quote) {
    for (++i_; i_ < s_.size(); ++i_) {
      if (s_[i_] == '\n') ++line_;
      if (quote == '"' && s_[i_] == '\\') {
        if (at(i_ + 1, '\n')) ++line_;
        ++i_;
      } else if (s_[i_] == quote && !(quote == '\'' && at(i_ + 1, '\''))) {
        return;
      } else if (s_[i_] == quote) {
        ++i_;  // '' inside a single-quoted scalar
      }
    }
  }

  // True when the line just scanned ended with "|" or ">" (and indicators):
  // the lines indented below it are text.
  bool endsWithBlockScalar() const {
    return !lastToken_.empty() && (lastToken_[0] == '|' || lastToken_[0] == '>') &&
           lastToken_.find_first_not_of("-+0123456789", 1) == std::string_view::npos;
  }

  std::string_view s_;
  int limit_;
  int flowLimit_;
  size_t i_ = 0;
  int line_ = 1;
  int flow_ = 0;
  int base_ = 0;
  int scalarColumn_ = -1;                     // column of the line that opened a block scalar
  std::string_view lastToken_;                // the last word of the line scanned
  std::vector<std::pair<size_t, int>> open_;  // column and depth of open lines
};

}  // namespace

// Hands out nodes from the document's chunks.
class NodeArena {
 public:
  explicit NodeArena(Document& doc) : doc_(doc) {}
  Node& make() {
    constexpr size_t kChunk = 128;
    if (doc_.chunks_.empty() || doc_.usedInLastChunk_ == kChunk) {
      doc_.chunks_.push_back(std::make_unique<Node[]>(kChunk));
      doc_.usedInLastChunk_ = 0;
    }
    return doc_.chunks_.back()[doc_.usedInLastChunk_++];
  }

 private:
  Document& doc_;
};

namespace {

class Builder {
 public:
  explicit Builder(Document& doc) : nodes_(doc) {}

  // Returns an error text, or empty when the event was taken.
  std::string take(const yaml_event_t& ev);
  bool documentDone() const { return done_; }
  const Node* root() const { return root_; }
  // True when aliases add more nodes than the document's own plus the allowance.
  bool overAliased() const { return aliased_ > saturatingAdd(own_, kAliasAllowance); }

 private:
  struct Open {
    Node* node;
    uint64_t expanded;
  };
  Node& make(Kind kind, const yaml_event_t& ev) {
    Node& n = nodes_.make();
    ++own_;
    n.kind = kind;
    n.line = static_cast<int>(ev.start_mark.line) + 1;
    return n;
  }
  std::string attach(const Node* node, uint64_t expanded);
  static std::string anchorName(const yaml_char_t* anchor) {
    return anchor == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(anchor));
  }
  void remember(const std::string& anchor, const Node* node, uint64_t expanded) {
    if (!anchor.empty()) anchors_[anchor] = {node, expanded};
  }

  NodeArena nodes_;
  std::vector<Open> stack_;
  std::vector<std::string> anchorStack_;  // anchor of each open collection, or ""
  std::map<std::string, std::pair<const Node*, uint64_t>> anchors_;
  const Node* root_ = nullptr;
  bool done_ = false;
  uint64_t own_ = 0;      // nodes the text holds
  uint64_t aliased_ = 0;  // nodes its aliases add when expanded
};

std::string Builder::attach(const Node* node, uint64_t expanded) {
  if (stack_.empty()) {
    root_ = node;
    return {};
  }
  Open& parent = stack_.back();
  parent.node->children.push_back(node);
  parent.expanded = saturatingAdd(parent.expanded, expanded);
  return {};
}

std::string Builder::take(const yaml_event_t& ev) {
  switch (ev.type) {
    case YAML_SCALAR_EVENT: {
      Node& n = make(Kind::Scalar, ev);
      n.value.assign(reinterpret_cast<const char*>(ev.data.scalar.value), ev.data.scalar.length);
      if (ev.data.scalar.tag != nullptr) {
        n.tag = shortTag(reinterpret_cast<const char*>(ev.data.scalar.tag));
        if (n.tag == "!") n.tag = "!!str";
      } else if (ev.data.scalar.style == YAML_PLAIN_SCALAR_STYLE) {
        n.tag = resolvePlain(n.value);
      } else {
        n.tag = "!!str";
      }
      remember(anchorName(ev.data.scalar.anchor), &n, 1);
      return attach(&n, 1);
    }
    case YAML_SEQUENCE_START_EVENT:
    case YAML_MAPPING_START_EVENT: {
      bool seq = ev.type == YAML_SEQUENCE_START_EVENT;
      Node& n = make(seq ? Kind::Sequence : Kind::Mapping, ev);
      const yaml_char_t* tag = seq ? ev.data.sequence_start.tag : ev.data.mapping_start.tag;
      n.tag = tag != nullptr ? shortTag(reinterpret_cast<const char*>(tag)) : (seq ? "!!seq" : "!!map");
      stack_.push_back({&n, 1});
      anchorStack_.push_back(anchorName(seq ? ev.data.sequence_start.anchor : ev.data.mapping_start.anchor));
      return {};
    }
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT: {
      Open done = stack_.back();
      stack_.pop_back();
      remember(anchorStack_.back(), done.node, done.expanded);
      anchorStack_.pop_back();
      return attach(done.node, done.expanded);
    }
    case YAML_ALIAS_EVENT: {
      auto it = anchors_.find(reinterpret_cast<const char*>(ev.data.alias.anchor));
      if (it == anchors_.end()) {
        return "unknown anchor '" + std::string(reinterpret_cast<const char*>(ev.data.alias.anchor)) + "' referenced";
      }
      aliased_ = saturatingAdd(aliased_, it->second.second);
      if (overAliased() && aliased_ == kSaturated) return "document contains excessive aliasing";
      return attach(it->second.first, it->second.second);
    }
    case YAML_DOCUMENT_END_EVENT:
    case YAML_STREAM_END_EVENT:
      done_ = true;
      return {};
    default:
      return {};
  }
}

std::string syntaxError(const yaml_parser_t& parser) {
  size_t line = parser.context_mark.line != 0 ? parser.context_mark.line : parser.problem_mark.line;
  if (parser.error == YAML_SCANNER_ERROR || parser.context_mark.line == 0) line = parser.problem_mark.line;
  std::string where = "line " + std::to_string(line + 1) + ": ";
  std::string problem = parser.problem != nullptr ? parser.problem : "unknown problem parsing YAML content";
  return "yaml: " + where + problem;
}

}  // namespace

Result<Document> parseDocument(std::string_view text) {
  DepthScan depth(text, kMaxDepth, kMaxFlowDepth);
  if (int line = depth.tooDeepAt(); line != 0) {
    if (depth.flowTooDeep()) {
      return fail(Error(fmt::format("yaml: line {}: [] and {{}} nested deeper than {} levels", line, kMaxFlowDepth)));
    }
    return fail(Error(fmt::format("yaml: line {}: nesting deeper than {} levels", line, kMaxDepth)));
  }
  Document doc;
  yaml_parser_t parser;
  if (yaml_parser_initialize(&parser) == 0) return fail(Error("yaml: out of memory"));
  yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  Builder builder(doc);
  std::string problem;
  while (!builder.documentDone()) {
    yaml_event_t ev;
    if (yaml_parser_parse(&parser, &ev) == 0) {
      problem = syntaxError(parser);
      break;
    }
    std::string err = builder.take(ev);
    yaml_event_delete(&ev);
    if (!err.empty()) {
      problem = "yaml: " + err;
      break;
    }
  }
  yaml_parser_delete(&parser);
  if (problem.empty() && builder.overAliased()) problem = "yaml: document contains excessive aliasing";
  if (!problem.empty()) return fail(Error(problem));
  doc.root_ = builder.root();
  if (doc.root_ != nullptr && doc.root_->isNull() && doc.root_->value.empty()) doc.root_ = nullptr;
  return doc;
}

std::string resolvePlainTag(std::string_view text) { return resolvePlain(text); }

namespace {

// Words that older YAML readers take for booleans; they are quoted too.
bool isOldBool(std::string_view s) {
  static const char* const words[] = {"y", "Y", "yes", "Yes", "YES", "on",  "On",  "ON",
                                      "n", "N", "no",  "No",  "NO",  "off", "Off", "OFF"};
  for (const char* w : words) {
    if (s == w) return true;
  }
  return false;
}

class Emitter {
 public:
  Emitter() {
    ok_ = yaml_emitter_initialize(&emitter_) != 0;
    if (!ok_) return;
    yaml_emitter_set_output(&emitter_, &Emitter::write, this);
    yaml_emitter_set_indent(&emitter_, 4);
    yaml_emitter_set_width(&emitter_, -1);
    yaml_emitter_set_unicode(&emitter_, 1);
  }
  ~Emitter() {
    if (ok_) yaml_emitter_delete(&emitter_);
  }

  // Each event initialiser can fail (out of memory, or text that is not
  // valid UTF-8); an event it did not fill must never reach the emitter.
  bool streamStart() {
    yaml_event_t ev;
    return yaml_stream_start_event_initialize(&ev, YAML_UTF8_ENCODING) != 0 && emit(ev);
  }
  bool streamEnd() {
    yaml_event_t ev;
    return yaml_stream_end_event_initialize(&ev) != 0 && emit(ev);
  }
  bool documentStart() {
    yaml_event_t ev;
    return yaml_document_start_event_initialize(&ev, nullptr, nullptr, nullptr, 1) != 0 && emit(ev);
  }
  bool documentEnd() {
    yaml_event_t ev;
    return yaml_document_end_event_initialize(&ev, 1) != 0 && emit(ev);
  }
  bool mappingStart(bool flow) {
    yaml_event_t ev;
    return yaml_mapping_start_event_initialize(&ev, nullptr, nullptr, 1,
                                               flow ? YAML_FLOW_MAPPING_STYLE : YAML_BLOCK_MAPPING_STYLE) != 0 &&
           emit(ev);
  }
  bool mappingEnd() {
    yaml_event_t ev;
    return yaml_mapping_end_event_initialize(&ev) != 0 && emit(ev);
  }
  // Invalid UTF-8 is replaced by U+FFFD, as the JSON writer does.
  bool scalar(std::string_view raw) {
    std::string text = toValidUTF8(raw);
    yaml_scalar_style_t style = YAML_PLAIN_SCALAR_STYLE;
    if (text.find('\n') != std::string::npos) {
      style = YAML_LITERAL_SCALAR_STYLE;
    } else if (resolvePlain(text) != "!!str" || isOldBool(text)) {
      style = YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    }
    yaml_event_t ev;
    auto* value = reinterpret_cast<yaml_char_t*>(text.data());
    if (yaml_scalar_event_initialize(&ev, nullptr, nullptr, value, static_cast<int>(text.size()), 1, 1, style) == 0) {
      failed_ = "cannot encode scalar " + goQuote(raw);
      return false;
    }
    return emit(ev);
  }

  std::string problem() const {
    if (!failed_.empty()) return failed_;
    return emitter_.problem != nullptr ? emitter_.problem : "emitter failed";
  }
  std::string& output() { return out_; }
  bool ok() const { return ok_; }

 private:
  static int write(void* self, unsigned char* buffer, size_t size) {
    static_cast<Emitter*>(self)->out_.append(reinterpret_cast<const char*>(buffer), size);
    return 1;
  }
  bool emit(yaml_event_t& ev) { return yaml_emitter_emit(&emitter_, &ev) != 0; }

  yaml_emitter_t emitter_{};
  bool ok_ = false;
  std::string failed_;
  std::string out_;
};

}  // namespace

Result<std::string> marshalNestedStringMap(std::string_view key, const std::map<std::string, std::string>& values) {
  Emitter e;
  bool ok = e.ok() && e.streamStart() && e.documentStart() && e.mappingStart(false) && e.scalar(key) &&
            e.mappingStart(values.empty());
  for (auto it = values.begin(); ok && it != values.end(); ++it) ok = e.scalar(it->first) && e.scalar(it->second);
  ok = ok && e.mappingEnd() && e.mappingEnd() && e.documentEnd() && e.streamEnd();
  if (!ok) return fail(Error("yaml: " + e.problem()));
  return std::move(e.output());
}

void Decoder::typeError(const Node& node, std::string_view expected) {
  std::string found;
  if (node.kind == Kind::Mapping) {
    found = "a mapping";
  } else if (node.kind == Kind::Sequence) {
    found = "a list";
  } else {
    std::string_view v = node.value;
    found = v.size() > 10 ? fmt::format("`{}...`", v.substr(0, 7)) : fmt::format("`{}`", v);
  }
  errors_.push_back(fmt::format("line {}: expected {}, found {}", node.line, expected, found));
}

void Decoder::checkUniqueKeys(const Node& node) {
  const auto& c = node.children;
  auto repeated = [&](size_t earlier, size_t later) {
    errors_.push_back(fmt::format("line {}: mapping key {} already defined at line {}", c[later]->line,
                                  goQuote(c[later]->value), c[earlier]->line));
  };
  constexpr size_t kSmall = 32;  // pairs; below this a scan beats hashing
  if (c.size() <= 2 * kSmall) {
    for (size_t i = 2; i + 1 < c.size(); i += 2) {
      for (size_t j = 0; j < i; j += 2) {
        if (c[j]->kind == Kind::Scalar && c[i]->kind == Kind::Scalar && c[j]->value == c[i]->value) {
          repeated(j, i);
          break;
        }
      }
    }
    return;
  }
  // Key text -> index of its first pair; hashing keeps huge mappings linear.
  std::unordered_map<std::string_view, size_t> first;
  first.reserve(c.size() / 2);
  for (size_t i = 0; i + 1 < c.size(); i += 2) {
    if (c[i]->kind != Kind::Scalar) continue;
    auto [it, inserted] = first.emplace(c[i]->value, i);
    if (!inserted) repeated(it->second, i);
  }
}

void Decoder::readString(const Node* node, std::string& out, std::string_view expected) {
  if (node == nullptr || node->isNull()) return;
  if (node->kind != Kind::Scalar) return typeError(*node, expected);
  out = node->value;
}

void Decoder::readInt64(const Node* node, int64_t& out) {
  if (node == nullptr || node->isNull()) return;
  if (node->kind == Kind::Scalar) {
    if (node->tag == "!!int" && parseInt(node->value, out)) return;
    if (node->tag == "!!float" && looksLikeFloat(node->value)) {
      double d = std::strtod(node->value.c_str(), nullptr);
      if (d == std::floor(d) && d >= -9.2e18 && d <= 9.2e18) {
        out = static_cast<int64_t>(d);
        return;
      }
    }
  }
  typeError(*node, "a whole number");
}

void Decoder::readBool(const Node* node, bool& out) {
  if (node == nullptr || node->isNull()) return;
  if (node->kind == Kind::Scalar) {
    const std::string& v = node->value;
    if (node->tag == "!!bool") {
      out = v == "true" || v == "True" || v == "TRUE";
      return;
    }
    if (node->tag == "!!str") {
      if (v == "y" || v == "Y" || v == "yes" || v == "Yes" || v == "YES" || v == "on" || v == "On" || v == "ON") {
        out = true;
        return;
      }
      if (v == "n" || v == "N" || v == "no" || v == "No" || v == "NO" || v == "off" || v == "Off" || v == "OFF") {
        out = false;
        return;
      }
    }
  }
  typeError(*node, "true or false");
}

void Decoder::readStringList(const Node* node, std::vector<std::string>& out, std::string_view expected,
                             std::string_view itemExpected) {
  forEachItem(node, expected, [&](const Node* item) {
    std::string s;
    readString(item, s, itemExpected);
    out.push_back(std::move(s));
  });
}

Status Decoder::finish() const {
  if (errors_.empty()) return {};
  std::string message = "yaml: invalid document:";
  for (const std::string& e : errors_) message += "\n  " + e;
  return fail(Error(message));
}

}  // namespace jev::util::yaml
