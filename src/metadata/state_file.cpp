// The state file's text, read and written without building a JSON tree:
// every change reads and rewrites the whole file, so this is the store's hot
// path.
#include <algorithm>
#include <iterator>

#include "metadata/store.h"
#include "util/json.h"
#include "util/json_scan.h"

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

// The kinds of JSON value, as messages name them.
enum class Kind { Null, Boolean, Number, String, Array, Object };

const char* kindName(Kind k) {
  switch (k) {
    case Kind::String:
      return "a string";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Array:
      return "an array";
    case Kind::Object:
      return "an object";
    case Kind::Null:
      return "null";
    case Kind::Number:
      break;
  }
  return "a number";
}

// Reads the state document from the scanner's events. Unknown keys are
// skipped, nulls leave fields empty, and the first value of the wrong kind
// is kept as the error; the reading goes on, so that a syntax error later in
// the text is the one reported.
class StateReader : public util::json::ScanHandler {
 public:
  std::vector<InstalledTool> records;
  std::optional<Error> error;

  void null() override {
    scalar(Kind::Null, [] {});
  }
  void boolean(bool v) override {
    scalar(Kind::Boolean, [&] {
      if (at_ == At::Record && field_ == Field::Verified) current().Verified = v;
    });
  }
  void number(std::string_view) override {
    scalar(Kind::Number, [] {});
  }
  void string(std::string_view v) override {
    scalar(Kind::String, [&] {
      if (std::string* field = textField()) {
        field->assign(v);
      } else if (at_ == At::Symlinks) {
        current().Symlinks.emplace_back(v);
      }
    });
  }
  void startObject() override { open(Kind::Object); }
  void startArray() override { open(Kind::Array); }
  void endObject() override { close(); }
  void endArray() override { close(); }
  void key(std::string_view k) override {
    if (skip_ == 0) field_ = fieldOf(k);
  }

 private:
  // Where the value about to come stands.
  enum class At { Top, State, Installed, Record, Symlinks };
  // The record key just read, looked up once.
  enum class Field {
    Other,
    ToolID,
    ToolName,
    Version,
    Platform,
    InstallDir,
    InstalledAt,
    SHA256,
    Method,
    Verified,
    Symlinks,
    Installed
  };

  // The JSON key of each field, in the order of `Field`.
  static constexpr std::string_view kKeys[] = {"",         "tool_id",     "tool_name",    "version",
                                               "platform", "install_dir", "installed_at", "sha256",
                                               "method",   "verified",    "symlinks",     "installed"};

  static Field fieldOf(std::string_view k) {
    for (size_t f = 1; f < std::size(kKeys); ++f) {
      if (k.size() == kKeys[f].size() && k == kKeys[f]) return static_cast<Field>(f);
    }
    return Field::Other;
  }

  InstalledTool& current() { return records.back(); }

  std::string* textField() {
    if (at_ != At::Record) return nullptr;
    InstalledTool& r = current();
    switch (field_) {
      case Field::ToolID:
        return &r.ToolID;
      case Field::ToolName:
        return &r.ToolName;
      case Field::Version:
        return &r.Version;
      case Field::Platform:
        return &r.Platform;
      case Field::InstallDir:
        return &r.InstallDir;
      case Field::InstalledAt:
        return &r.InstalledAt;
      case Field::SHA256:
        return &r.SHA256;
      case Field::Method:
        return &r.Method;
      default:
        return nullptr;
    }
  }

  // What the value at the current place must be, or nullopt for a value
  // that is skipped whatever it is.
  std::optional<Kind> expected() {
    switch (at_) {
      case At::Top:
        return Kind::Object;
      case At::State:
        if (field_ == Field::Installed) return Kind::Array;
        return std::nullopt;
      case At::Installed:
        return Kind::Object;
      case At::Record:
        if (field_ == Field::Symlinks) return Kind::Array;
        if (field_ == Field::Verified) return Kind::Boolean;
        if (textField() != nullptr) return Kind::String;
        return std::nullopt;
      case At::Symlinks:
        return Kind::String;
    }
    return std::nullopt;
  }

  // Where the value at the current place is: "installed[2].tool_id".
  std::string where() const {
    std::string w = "installed";
    if (at_ == At::Installed || at_ == At::Record || at_ == At::Symlinks) {
      w += fmt::format("[{}]", at_ == At::Installed ? records.size() : records.size() - 1);
    }
    if (at_ == At::Record) w += fmt::format(".{}", kKeys[static_cast<size_t>(field_)]);
    if (at_ == At::Symlinks) w += fmt::format(".symlinks[{}]", records.back().Symlinks.size());
    return w;
  }

  // Whether `got` is acceptable where `want` is expected; records the first
  // mismatch. Null is acceptable anywhere.
  bool fits(std::optional<Kind> want, Kind got) {
    if (!want || got == Kind::Null || *want == got) return true;
    if (!error) {
      std::string place = at_ == At::Top ? "" : fmt::format(" {}:", where());
      error = Error(fmt::format("json:{} expected {}, found {}", place, kindName(*want), kindName(got)));
    }
    return false;
  }

  template <typename F>
  void scalar(Kind kind, F&& store) {
    if (skip_ > 0) return;
    if (at_ == At::Installed && kind == Kind::Null) {
      records.emplace_back();  // a null record is an empty one
    } else if (at_ == At::Symlinks && kind == Kind::Null) {
      current().Symlinks.emplace_back();
    } else if (fits(expected(), kind) && kind != Kind::Null) {
      store();
    }
  }

  void open(Kind kind) {
    if (skip_ > 0) {
      ++skip_;
      return;
    }
    std::optional<Kind> want = expected();
    if (!want || !fits(want, kind)) {
      skip_ = 1;
      return;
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
        if (records.capacity() == records.size()) records.reserve(std::max<size_t>(64, 2 * records.size()));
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
    field_ = Field::Other;
  }

  void close() {
    if (skip_ > 0) {
      --skip_;
      return;
    }
    at_ = stack_.back();
    stack_.pop_back();
  }

  At at_ = At::Top;
  std::vector<At> stack_;
  Field field_ = Field::Other;
  size_t skip_ = 0;  // depth inside a value that is being skipped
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
  if (auto st = util::json::scan(text, reader); !st) return fail(st.error());
  if (reader.error) return fail(*reader.error);
  return std::move(reader.records);
}

}  // namespace jev::metadata
