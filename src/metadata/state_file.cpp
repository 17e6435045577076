// The state file's text, read and written without building a JSON tree:
// every change reads and rewrites the whole file, so this is the store's hot
// path.
#include <nlohmann/json.hpp>

#include "metadata/store.h"
#include "util/json.h"

namespace jev::metadata {

namespace {

void appendMember(std::string& out, const char* key, std::string_view value, bool last = false) {
  out += "      \"";
  out += key;
  out += "\": ";
  util::json::appendQuoted(out, value);
  out += last ? "\n" : ",\n";
}

void appendRecord(std::string& out, const InstalledTool& r) {
  out += "    {\n";
  // The last member written carries no comma; which one that is depends on
  // the keys left out when empty.
  bool tail = !r.SHA256.empty() || r.Verified || !r.Method.empty();
  appendMember(out, "tool_id", r.ToolID);
  appendMember(out, "tool_name", r.ToolName);
  appendMember(out, "version", r.Version);
  appendMember(out, "platform", r.Platform);
  appendMember(out, "install_dir", r.InstallDir);
  if (!r.Symlinks.empty()) {
    out += "      \"symlinks\": [\n";
    for (size_t i = 0; i < r.Symlinks.size(); ++i) {
      out += "        ";
      util::json::appendQuoted(out, r.Symlinks[i]);
      out += i + 1 < r.Symlinks.size() ? ",\n" : "\n";
    }
    out += "      ],\n";
  }
  appendMember(out, "installed_at", r.InstalledAt, !tail);
  if (!r.SHA256.empty()) appendMember(out, "sha256", r.SHA256, !r.Verified && r.Method.empty());
  if (r.Verified) out += r.Method.empty() ? "      \"verified\": true\n" : "      \"verified\": true,\n";
  if (!r.Method.empty()) appendMember(out, "method", r.Method, true);
  out += "    }";
}

const char* kindOf(nlohmann::json::value_t t) {
  using nlohmann::json;
  switch (t) {
    case json::value_t::string:
      return "a string";
    case json::value_t::boolean:
      return "a boolean";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::null:
      return "null";
    default:
      return "a number";
  }
}

// Reads the state document as the parser walks it. Unknown keys are
// skipped, nulls leave fields empty, and the first value of the wrong kind
// is kept as the error; the parse goes on, so that a syntax error later in
// the text is the one reported.
class StateReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::vector<InstalledTool> records;
  std::optional<Error> error;

  bool null() override {
    return scalar(value_t::null, [] {});
  }
  bool boolean(bool v) override {
    return scalar(value_t::boolean, [&] {
      if (at_ == At::Record && key_ == "verified") current().Verified = v;
    });
  }
  bool number_integer(number_integer_t) override {
    return scalar(value_t::number_integer, [] {});
  }
  bool number_unsigned(number_unsigned_t) override {
    return scalar(value_t::number_unsigned, [] {});
  }
  bool number_float(number_float_t, const string_t&) override {
    return scalar(value_t::number_float, [] {});
  }
  bool binary(binary_t&) override { return true; }
  bool string(string_t& v) override {
    return scalar(value_t::string, [&] {
      if (std::string* field = textField()) {
        *field = std::move(v);
      } else if (at_ == At::Symlinks) {
        current().Symlinks.push_back(std::move(v));
      }
    });
  }

  bool start_object(std::size_t) override { return open(value_t::object); }
  bool start_array(std::size_t) override { return open(value_t::array); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (skip_ == 0) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    std::string what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (size_t cut = what.find("] "); what.starts_with("[json.exception") && cut != std::string::npos) {
      what.erase(0, cut + 2);
    }
    syntax_ = Error(what);
    return false;
  }

  Status finish() const {
    if (syntax_) return fail(*syntax_);
    if (error) return fail(*error);
    return {};
  }

 private:
  using value_t = nlohmann::json::value_t;
  // Where the value about to come stands.
  enum class At { Top, State, Installed, Record, Symlinks };

  InstalledTool& current() { return records.back(); }

  std::string* textField() {
    if (at_ != At::Record) return nullptr;
    InstalledTool& r = current();
    if (key_ == "tool_id") return &r.ToolID;
    if (key_ == "tool_name") return &r.ToolName;
    if (key_ == "version") return &r.Version;
    if (key_ == "platform") return &r.Platform;
    if (key_ == "install_dir") return &r.InstallDir;
    if (key_ == "installed_at") return &r.InstalledAt;
    if (key_ == "sha256") return &r.SHA256;
    if (key_ == "method") return &r.Method;
    return nullptr;
  }

  // What the value at the current place must be, or nullopt for a value
  // that is skipped whatever it is.
  std::optional<value_t> expected() {
    switch (at_) {
      case At::Top:
        return value_t::object;
      case At::State:
        if (key_ == "installed") return value_t::array;
        return std::nullopt;
      case At::Installed:
        return value_t::object;
      case At::Record:
        if (key_ == "symlinks") return value_t::array;
        if (key_ == "verified") return value_t::boolean;
        if (textField() != nullptr) return value_t::string;
        return std::nullopt;
      case At::Symlinks:
        return value_t::string;
    }
    return std::nullopt;
  }

  // Where the value at the current place is: "installed[2].tool_id".
  std::string where() const {
    std::string w = "installed";
    if (at_ == At::Installed || at_ == At::Record || at_ == At::Symlinks) {
      w += "[" + std::to_string(at_ == At::Installed ? records.size() : records.size() - 1) + "]";
    }
    if (at_ == At::Record) w += "." + key_;
    if (at_ == At::Symlinks) w += ".symlinks[" + std::to_string(records.back().Symlinks.size()) + "]";
    return w;
  }

  // Whether `got` is acceptable where `want` is expected; records the first
  // mismatch. Null is acceptable anywhere, and numbers are one kind.
  bool fits(std::optional<value_t> want, value_t got) {
    if (!want || got == value_t::null || *want == got) return true;
    if (!error) {
      std::string place = at_ == At::Top ? "" : " " + where() + ":";
      error = Error(fmt::format("json:{} expected {}, found {}", place, kindOf(*want), kindOf(got)));
    }
    return false;
  }

  template <typename F>
  bool scalar(value_t kind, F&& store) {
    if (skip_ > 0) return true;
    if (at_ == At::Installed && kind == value_t::null) {
      records.emplace_back();  // a null record is an empty one
      return true;
    }
    if (at_ == At::Symlinks && kind == value_t::null) {
      current().Symlinks.emplace_back();
      return true;
    }
    if (fits(expected(), kind) && kind != value_t::null) store();
    return true;
  }

  bool open(value_t kind) {
    if (skip_ > 0) {
      ++skip_;
      return true;
    }
    std::optional<value_t> want = expected();
    if (!want || !fits(want, kind)) {
      skip_ = 1;
      return true;
    }
    stack_.push_back(at_);
    switch (at_) {
      case At::Top:
        at_ = At::State;
        break;
      case At::State:
        records.clear();  // a repeated key replaces the list
        at_ = At::Installed;
        break;
      case At::Installed:
        records.emplace_back();
        at_ = At::Record;
        break;
      case At::Record:
        current().Symlinks.clear();  // a repeated key replaces the list
        at_ = At::Symlinks;
        break;
      case At::Symlinks:
        break;
    }
    key_.clear();
    return true;
  }

  bool close() {
    if (skip_ > 0) {
      --skip_;
      return true;
    }
    at_ = stack_.back();
    stack_.pop_back();
    return true;
  }

  At at_ = At::Top;
  std::vector<At> stack_;
  std::string key_;
  int skip_ = 0;  // depth inside a value that is being skipped
  std::optional<Error> syntax_;
};

}  // namespace

std::string encodeState(const std::vector<InstalledTool>& records) {
  if (records.empty()) return "{\n  \"installed\": []\n}\n";
  std::string out;
  out.reserve(64 + records.size() * 320);
  out += "{\n  \"installed\": [\n";
  for (size_t i = 0; i < records.size(); ++i) {
    appendRecord(out, records[i]);
    out += i + 1 < records.size() ? ",\n" : "\n";
  }
  out += "  ]\n}\n";
  return out;
}

Result<std::vector<InstalledTool>> decodeState(std::string_view text) {
  StateReader reader;
  nlohmann::json::sax_parse(text.begin(), text.end(), &reader);
  if (auto st = reader.finish(); !st) return fail(st.error());
  return std::move(reader.records);
}

}  // namespace jev::metadata
