/*
 * Reads one parsed JSON object into a caller's record fields, one member per call, in a chain.
 * Each method looks the member up, checks its kind and only then writes the field. The first
 * problem is kept in error_, and after that every lookup returns nothing, so all later calls leave
 * their fields alone. The object, entries and objects methods read nested values with a child
 * Reader whose `where` path is longer, and they copy the child's error up.
 */
#include "util/json_reader.h"

#include "util/json.h"

#include <fmt/format.h>

#include "util/text.h"

namespace jev::util::json {

// Any type not listed, the integer, unsigned and floating number kinds among them, falls to the
// default and is called "a number".
const char* kindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "an object";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::null:
      return "null";
    default:
      return "a number";
  }
}

// value_ is held by reference, so the Json must outlive the Reader. A null value is accepted:
// every member lookup then finds nothing and every field keeps its value.
Reader::Reader(const Json& value, std::string where) : value_(value), where_(std::move(where)) {
  if (!value_.is_object() && !value_.is_null()) {
    error_ = fmt::format("json: {}: expected an object, found {}", where_, kindOf(value_));
  }
}

const Json* Reader::member(const char* key) {
  // A member that is null counts as absent. Once an error is stored, every lookup fails, so no
  // field after the first problem is changed.
  if (error_ || !value_.is_object()) return nullptr;
  auto it = value_.find(key);
  if (it == value_.end() || it->is_null()) return nullptr;
  return &*it;
}

bool Reader::expect(const Json& v, bool ok, const char* key, const char* wanted) {
  if (!ok) error_ = fmt::format("json: {}.{}: expected {}, found {}", where_, key, wanted, kindOf(v));
  return ok;
}

Reader& Reader::text(const char* key, std::string& out) {
  if (const Json* v = member(key); v && expect(*v, v->is_string(), key, "a string")) out = v->get<std::string>();
  return *this;
}

Reader& Reader::integer(const char* key, int64_t& out) {
  const Json* v = member(key);
  if (!v) return *this;
  if (!expect(*v, v->is_number_integer(), key, "a whole number")) return *this;
  // The library stores large positive numbers as unsigned. Anything above INT64_MAX, such as
  // 9223372036854775808, cannot be an int64_t, so it is reported using its written text. Negative
  // numbers are never unsigned and always pass.
  bool fits = !v->is_number_unsigned() || v->get<uint64_t>() <= uint64_t(INT64_MAX);
  if (!fits) error_ = fmt::format("json: {}.{}: whole number too large: {}", where_, key, v->dump());
  if (fits) out = v->get<int64_t>();
  return *this;
}

Reader& Reader::integerIn(const char* key, int64_t& out, int64_t min, int64_t max) {
  // wide starts from out. For an absent member, the caller's current value is what the range check
  // then tests.
  int64_t wide = out;
  integer(key, wide);
  // This also stops on an error left by an earlier call in the chain.
  if (error_) return *this;
  if (wide < min || wide > max) {
    error_ = fmt::format("json: {}.{}: whole number out of range: {}", where_, key, wide);
    return *this;
  }
  out = wide;
  return *this;
}

Reader& Reader::textEntries(const char* key, std::map<std::string, std::string>& out) {
  const Json* v = member(key);
  if (!v || !expect(*v, v->is_object(), key, "an object of strings")) return *this;
  // The map is built in a local, so a bad entry leaves out untouched. On success out is replaced,
  // not merged. A bad entry is named by its quoted key, as in `.labels["x"]`.
  std::map<std::string, std::string> entries;
  for (const auto& [name, item] : v->items()) {
    if (!item.is_string()) {
      error_ =
          fmt::format("json: {}.{}[{}]: expected a string, found {}", where_, key, util::goQuote(name), kindOf(item));
      return *this;
    }
    entries[name] = item.get<std::string>();
  }
  out = std::move(entries);
  return *this;
}

Reader& Reader::boolean(const char* key, bool& out) {
  if (const Json* v = member(key); v && expect(*v, v->is_boolean(), key, "true or false")) out = v->get<bool>();
  return *this;
}

Reader& Reader::texts(const char* key, std::vector<std::string>& out) {
  const Json* v = member(key);
  if (!v || !expect(*v, v->is_array(), key, "an array of strings")) return *this;
  // list.size() equals the failing item's position, so `["a",1]` reports `[1]`. out changes only
  // if every item is a string.
  std::vector<std::string> list;
  for (const Json& item : *v) {
    if (!item.is_string()) {
      error_ = fmt::format("json: {}.{}[{}]: expected a string, found {}", where_, key, list.size(), kindOf(item));
      return *this;
    }
    list.push_back(item.get<std::string>());
  }
  out = std::move(list);
  return *this;
}

Reader& Reader::object(const char* key, const std::function<void(Reader&)>& fn) {
  const Json* v = member(key);
  if (!v) return *this;
  // The kind is not checked here: the inner constructor reports a non-object as "json:
  // <where>.<key>: expected an object, found …".
  Reader inner(*v, where_ + "." + key);
  fn(inner);
  if (inner.error_) error_ = inner.error_;
  return *this;
}

Reader& Reader::eachItem(const char* key,
                         const std::function<std::optional<std::string>(const Json&, const std::string&)>& fn) {
  const Json* v = member(key);
  if (!v || !expect(*v, v->is_array(), key, "an array")) return *this;
  size_t index = 0;
  for (const Json& item : *v) {
    // Each item gets its own path, such as "snapshot.entries[2]". The first problem stops the
    // loop, but fn has already run for every earlier item.
    if (auto problem = fn(item, fmt::format("{}.{}[{}]", where_, key, index++))) {
      error_ = problem;
      break;
    }
  }
  return *this;
}

Reader& Reader::entries(const char* key, const std::function<void(const std::string&, Reader&)>& fn) {
  const Json* v = member(key);
  if (!v || !expect(*v, v->is_object(), key, "an object")) return *this;
  for (const auto& [name, item] : v->items()) {
    // A member is named by its key as well, so that an error says which.
    Reader inner(item, where_ + "." + key + "[" + util::goQuote(name) + "]");
    // Members are visited in document order. Reading stops at the first member whose reader
    // failed, and earlier members' callbacks have already run.
    fn(name, inner);
    if (inner.error_) {
      error_ = inner.error_;
      break;
    }
  }
  return *this;
}

}  // namespace jev::util::json
