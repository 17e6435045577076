// Reading a document that holds one list of records, {"<key>": [{...},
// ...]}, straight from the scanner's events, without a JSON tree (the state
// file is read whole on every change). The record's table drives it: text,
// true/false, whole-number and text-list members are read; a table with a
// member of another kind does not compile.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "util/error.h"
#include "util/fields.h"
#include "util/json_scan.h"

namespace jev::util::records {

namespace scan_detail {

// The kinds of JSON value, as messages name them.
enum class Kind { Null, Boolean, Number, String, Array, Object };

inline const char* kindName(Kind k) {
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

// The kinds of member the reader fills.
template <typename M>
inline constexpr bool IsScanned = std::is_same_v<M, std::string> || std::is_same_v<M, bool> || IsInteger<M> ||
                                  std::is_same_v<M, std::vector<std::string>>;

// Calls `fn(field)` with the table's field at `index`.
template <typename Tab, typename F>
void atField(const Tab& t, size_t index, F&& fn) {
  size_t i = 0;
  findIf(t, [&](const auto& f) {
    if (i++ != index) return false;
    fn(f);
    return true;
  });
}

// Reads the document from the scanner's events. Unknown keys are skipped,
// nulls leave fields empty, and the first value of the wrong kind is kept
// as the error; the reading goes on, so that a syntax error later in the
// text is the one reported.
template <typename R>
class ListReader : public json::ScanHandler {
  static constexpr auto kRecord = tableOf<R>();
  static constexpr auto kKeys = keysOf(kRecord);
  static constexpr size_t kOther = kKeys.size();
  static constexpr auto kTexts = membersOf<std::string>(kRecord);
  static constexpr auto kFlags = membersOf<bool>(kRecord);
  static constexpr auto kLists = membersOf<std::vector<std::string>>(kRecord);
  // Whether the field at each index is a whole number.
  static constexpr auto kNumbers = [] {
    std::array<bool, kOther> numbers{};
    size_t i = 0;
    forEach(kRecord, [&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::MemberType;
      static_assert(IsScanned<M>, "a member kind the list reader cannot read");
      numbers[i++] = IsInteger<M>;
    });
    return numbers;
  }();

 public:
  explicit ListReader(std::string_view key) : key_(key) {}

  std::vector<R> records;
  std::optional<Error> error;

  void null() override {
    scalar(Kind::Null, [] {});
  }
  void boolean(bool v) override {
    scalar(Kind::Boolean, [&] {
      if (at_ == At::Record && field_ != kOther && kFlags[field_]) current().*kFlags[field_] = v;
    });
  }
  void number(std::string_view v) override {
    scalar(Kind::Number, [&] {
      if (at_ == At::Record && field_ != kOther && kNumbers[field_]) setNumber(v);
    });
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
    field_ = at_ == At::State ? (k == key_ ? kListField : kOther) : indexOf(kKeys, k);
  }

 private:
  // Where the value about to come stands.
  enum class At { Top, State, Installed, Record, List };
  // `field_` at the document's level once its key is read.
  static constexpr size_t kListField = 0;

  R& current() { return records.back(); }

  // Sets the whole-number field `field_` from the number's text; a number
  // that is not whole or does not fit is the error.
  void setNumber(std::string_view v) {
    atField(kRecord, field_, [&](const auto& f) {
      using M = typename std::remove_cvref_t<decltype(f)>::MemberType;
      if constexpr (IsInteger<M>) {
        M n{};
        auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
        bool whole = v.find_first_of(".eE") == std::string_view::npos;
        if (ec == std::errc() && end == v.data() + v.size()) {
          current().*f.member = n;
        } else if (error) {
          return;
        } else if (whole) {
          error = Error(fmt::format("json: {}: whole number out of range: {}", where(), v));
        } else {
          error = Error(fmt::format("json: {}: expected a whole number, found {}", where(), v));
        }
      }
    });
  }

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
        if (field_ == kListField) return Kind::Array;
        return std::nullopt;
      case At::Installed:
        return Kind::Object;
      case At::Record:
        if (field_ == kOther) return std::nullopt;
        if (kLists[field_]) return Kind::Array;
        if (kFlags[field_]) return Kind::Boolean;
        if (kTexts[field_]) return Kind::String;
        if (kNumbers[field_]) return Kind::Number;
        return std::nullopt;
      case At::List:
        return Kind::String;
    }
    return std::nullopt;
  }

  // Where the value at the current place is: "installed[2].tool_id".
  std::string where() const {
    std::string w(key_);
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

  std::string_view key_;  // the document's one key
  At at_ = At::Top;
  std::vector<At> stack_;
  size_t field_ = kOther;  // the index of the key just read, in `kKeys`
  // The list being read, and its field's index.
  std::vector<std::string> R::*list_ = nullptr;
  size_t listField_ = 0;
  size_t skip_ = 0;  // depth inside a value that is being skipped
};

}  // namespace scan_detail

// The records of the document `text`'s member `key`, leniently: unknown keys
// are skipped, missing keys and nulls leave fields empty, a null record is
// an empty one; a value of the wrong JSON kind is an error that says where
// ("json: installed[0].tool_id: expected a string, found a number"), a
// syntax error the scanner's message.
template <typename Record>
Result<std::vector<Record>> scanList(std::string_view text, std::string_view key) {
  scan_detail::ListReader<Record> reader(key);
  if (auto st = json::scan(text, reader); !st) return fail(st.error());
  if (reader.error) return fail(*reader.error);
  return std::move(reader.records);
}

}  // namespace jev::util::records
