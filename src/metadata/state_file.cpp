// The state file's text, read and written without building a JSON tree:
// every change reads and rewrites the whole file, so this is the store's hot
// path.
#include <algorithm>
#include <iterator>

#include "metadata/store.h"
#include "util/fields_text.h"
#include "util/json.h"
#include "util/json_scan.h"

namespace jev::metadata {

namespace {

constexpr auto kRecord = util::records::tableOf<InstalledTool>();
constexpr auto kKeys = util::records::keysOf(kRecord);
constexpr size_t kOther = kKeys.size();
constexpr auto kTexts = util::records::membersOf<std::string>(kRecord);
constexpr auto kFlags = util::records::membersOf<bool>(kRecord);
constexpr auto kLists = util::records::membersOf<std::vector<std::string>>(kRecord);
// The document's one key, that holds the records.
constexpr std::string_view kInstalled = util::records::keysOf(util::records::tableOf<State>())[0];
static_assert(util::records::tableOf<State>().size == 1);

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
      if (at_ == At::Record && field_ != kOther && kFlags[field_]) current().*kFlags[field_] = v;
    });
  }
  void number(std::string_view) override {
    scalar(Kind::Number, [] {});
  }
  void string(std::string_view v) override {
    scalar(Kind::String, [&] {
      if (std::string* field = textField()) {
        field->assign(v);
      } else if (at_ == At::List) {
        (current().*list_).emplace_back(v);
      }
    });
  }
  void startObject() override { open(Kind::Object); }
  void startArray() override { open(Kind::Array); }
  void endObject() override { close(); }
  void endArray() override { close(); }
  void key(std::string_view k) override {
    if (skip_ > 0) return;
    field_ = at_ == At::State ? (k == kInstalled ? kInstalledField : kOther) : util::records::indexOf(kKeys, k);
  }

 private:
  // Where the value about to come stands.
  enum class At { Top, State, Installed, Record, List };
  // `field_` at the document's level once its key is read.
  static constexpr size_t kInstalledField = 0;

  InstalledTool& current() { return records.back(); }

  std::string* textField() {
    if (at_ != At::Record || field_ == kOther || !kTexts[field_]) return nullptr;
    return &(current().*kTexts[field_]);
  }

  // What the value at the current place must be, or nullopt for a value
  // that is skipped whatever it is.
  std::optional<Kind> expected() {
    switch (at_) {
      case At::Top:
        return Kind::Object;
      case At::State:
        if (field_ == kInstalledField) return Kind::Array;
        return std::nullopt;
      case At::Installed:
        return Kind::Object;
      case At::Record:
        if (field_ == kOther) return std::nullopt;
        if (kLists[field_]) return Kind::Array;
        if (kFlags[field_]) return Kind::Boolean;
        if (kTexts[field_]) return Kind::String;
        return std::nullopt;
      case At::List:
        return Kind::String;
    }
    return std::nullopt;
  }

  // Where the value at the current place is: "installed[2].tool_id".
  std::string where() const {
    std::string w(kInstalled);
    if (at_ == At::Installed || at_ == At::Record || at_ == At::List) {
      w += fmt::format("[{}]", at_ == At::Installed ? records.size() : records.size() - 1);
    }
    if (at_ == At::Record) w += fmt::format(".{}", field_ == kOther ? std::string_view() : kKeys[field_]);
    if (at_ == At::List) w += fmt::format(".{}[{}]", kKeys[listField_], (records.back().*list_).size());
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
    } else if (at_ == At::List && kind == Kind::Null) {
      (current().*list_).emplace_back();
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
        list_ = kLists[field_];
        listField_ = field_;
        (current().*list_).clear();  // a repeated key replaces the list
        at_ = At::List;
        break;
      case At::List:
        break;
    }
    field_ = kOther;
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
  size_t field_ = kOther;  // the index of the key just read, in `kKeys`
  // The list being read, and its field's index.
  std::vector<std::string> InstalledTool::*list_ = nullptr;
  size_t listField_ = 0;
  size_t skip_ = 0;  // depth inside a value that is being skipped
};

}  // namespace

std::string encodeState(const std::vector<InstalledTool>& records) {
  std::string out;
  out.reserve(64 + records.size() * 320);
  // State's one member, written here from the caller's list rather than a
  // copy of it in a State.
  out += "{\n  ";
  util::json::appendQuoted(out, kInstalled);
  out += ": ";
  util::records::appendValue(out, records, 2);
  out += "\n}\n";
  return out;
}

Result<std::vector<InstalledTool>> decodeState(std::string_view text) {
  StateReader reader;
  if (auto st = util::json::scan(text, reader); !st) return fail(st.error());
  if (reader.error) return fail(*reader.error);
  return std::move(reader.records);
}

}  // namespace jev::metadata
