// Field tables: each record names its fields once, and the readers and
// writers of its forms (JSON tree, JSON text, YAML) are driven from that one
// table. A record declares, right after its struct,
//
//   constexpr auto fieldsOf(std::type_identity<Binary>) {
//     using util::records::field;
//     return util::records::table<Binary>(field("url", &Binary::URL),
//                                         field("size", &Binary::Size).omitEmpty())
//         .yaml("a mapping (a binary)");
//   }
//
// found by argument-dependent lookup. The drivers live in fields_json.h,
// fields_yaml.h, fields_text.h and fields_scan.h; this header stays cheap to
// include.
//
// Member kinds: text, bool, whole numbers of any width, `Error` (written as
// {}: an error's text never travels), `std::optional<T>` (empty when it
// holds nothing, else written as its value), lists, maps from text, and
// records with tables of their own. A driver that cannot carry a kind says
// so when it is compiled (a static_assert), never by dropping the member.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace jev {
class Error;
}  // namespace jev

namespace jev::util::records {

// How a field is written when its value is empty (empty text, list or map,
// zero, false, an empty optional): as it is, left out, as null, or as the
// field's `emptyText`.
enum class Empty { Write, Omit, Null, Text };

template <typename Record, typename Member>
struct Field {
  using RecordType = Record;
  using MemberType = Member;

  const char* key;
  Member Record::*member;
  Empty empty = Empty::Write;
  // What the YAML decoder's messages say it expected of the value, and of
  // each item of a list; nullptr for the decoder's own wording.
  const char* expected = nullptr;
  const char* itemExpected = nullptr;
  const char* emptyText = nullptr;
  // The member is a record whose fields stand in this record's object, as
  // if they were its own (a record that extends another on the wire).
  bool inlined = false;

  constexpr Field omitEmpty() const { return with(&Field::empty, Empty::Omit); }
  constexpr Field nullWhenEmpty() const { return with(&Field::empty, Empty::Null); }
  // An empty text written as `text` instead.
  constexpr Field emptyAs(const char* text) const {
    Field f = with(&Field::empty, Empty::Text);
    f.emptyText = text;
    return f;
  }
  constexpr Field yaml(const char* what, const char* item = nullptr) const {
    Field f = with(&Field::expected, what);
    f.itemExpected = item;
    return f;
  }
  constexpr Field inlineFields() const { return with(&Field::inlined, true); }

 private:
  template <typename V>
  constexpr Field with(V Field::*slot, V value) const {
    Field f = *this;
    f.*slot = value;
    return f;
  }
};

// Writers put keys out as they stand, unescaped: a key is ASCII letters,
// digits and '_' only, checked when the table is compiled.
consteval bool isPlainKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

template <typename Record, typename Member>
consteval Field<Record, Member> field(const char* key, Member Record::*member) {
  if (!isPlainKey(key)) throw "a field key holds a character that needs escaping";
  return {key, member};
}

template <typename Record, typename... Fields>
struct Table {
  std::tuple<Fields...> fields;
  // What the YAML decoder's messages say it expected of the record itself.
  const char* expected = "a mapping";

  static constexpr size_t size = sizeof...(Fields);

  constexpr Table yaml(const char* what) const {
    Table t = *this;
    t.expected = what;
    return t;
  }
};

template <typename Record, typename... Fields>
constexpr Table<Record, Fields...> table(Fields... fields) {
  static_assert((std::is_same_v<typename Fields::RecordType, Record> && ...), "a field of another record");
  return {std::tuple<Fields...>(fields...)};
}

// The table of `T`, found beside the record.
template <typename T>
constexpr auto tableOf() {
  return fieldsOf(std::type_identity<T>{});
}

template <typename T>
concept HasFields = requires {
  fieldsOf(std::type_identity<T>{});
};

// Member types, as the drivers dispatch on them.
template <typename M>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
// A list of records (anything but a list of texts).
template <typename M>
struct IsRecordList : std::false_type {};
template <typename T>
struct IsRecordList<std::vector<T>> : std::bool_constant<std::is_class_v<T> && !std::is_same_v<T, std::string>> {};
template <typename M>
struct IsTextMap : std::false_type {};
template <typename T>
struct IsTextMap<std::map<std::string, T>> : std::true_type {};
template <typename M>
struct IsTextToTextMap : std::false_type {};
template <>
struct IsTextToTextMap<std::map<std::string, std::string>> : std::true_type {};
template <typename M>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
// A whole number of any width (bool is a kind of its own).
template <typename M>
inline constexpr bool IsInteger = std::is_integral_v<M> && !std::is_same_v<M, bool>;
template <typename M>
inline constexpr bool IsError = std::is_same_v<M, Error>;
template <typename M>
inline constexpr bool IsOptionalError = std::is_same_v<M, std::optional<Error>>;

// Calls `fn(field)` for each field in table order.
template <typename Tab, typename F>
constexpr void forEach(const Tab& t, F&& fn) {
  std::apply([&](const auto&... f) { (fn(f), ...); }, t.fields);
}

// Calls `fn(field)` in table order until one returns true; whether one did.
template <typename Tab, typename F>
constexpr bool findIf(const Tab& t, F&& fn) {
  return std::apply([&](const auto&... f) { return (fn(f) || ...); }, t.fields);
}

// The one rule for an empty value: empty text, zero, false, an empty list
// or map, or an optional holding nothing; an error or a record is never
// empty.
template <typename M>
bool isEmpty(const M& value) {
  if constexpr (std::is_arithmetic_v<M>) {
    return value == M{};
  } else if constexpr (IsError<M> || HasFields<M>) {
    return false;
  } else if constexpr (IsOptional<M>::value) {
    return !value.has_value();
  } else {
    return value.empty();
  }
}

// The keys of a table, in its order.
template <typename Tab>
constexpr auto keysOf(const Tab& t) {
  std::array<std::string_view, Tab::size> keys{};
  size_t i = 0;
  forEach(t, [&](const auto& f) { keys[i++] = f.key; });
  return keys;
}

// The members of type `M` of a table's record, by field index; nullptr for
// fields of other types.
template <typename M, typename Record, typename... Fields>
constexpr auto membersOf(const Table<Record, Fields...>& t) {
  std::array<M Record::*, sizeof...(Fields)> members{};
  size_t i = 0;
  forEach(t, [&](const auto& f) {
    if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(f)>::MemberType, M>) members[i] = f.member;
    ++i;
  });
  return members;
}

// The index of the field named `key`, or the table's size for none.
template <size_t N>
constexpr size_t indexOf(const std::array<std::string_view, N>& keys, std::string_view key) {
  for (size_t i = 0; i < N; ++i) {
    if (keys[i].size() == key.size() && keys[i] == key) return i;
  }
  return N;
}

}  // namespace jev::util::records
