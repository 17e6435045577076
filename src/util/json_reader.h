// Reading records out of parsed JSON with the rules of a strict decoder:
// absent members and nulls leave the field as it is, members the record
// does not have are ignored, and a member of the wrong kind is an error that
// names it ("json: params.tool_id: expected a string, found a number"; an
// item of an array by its place, "json: snapshot.entries[2].stars: ...").
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/json_fwd.h"

namespace jev::util::json {

class Reader {
 public:
  // Reads the members of `value`, which must be an object or null; `where`
  // names it in messages.
  Reader(const Json& value, std::string where);

  Reader& text(const char* key, std::string& out);
  Reader& integer(const char* key, int64_t& out);
  // A whole number from `min` to `max` ("whole number out of range: <n>"
  // for another).
  Reader& integerIn(const char* key, int64_t& out, int64_t min, int64_t max);
  Reader& boolean(const char* key, bool& out);
  Reader& texts(const char* key, std::vector<std::string>& out);
  // A member that is an object, read by `fn`.
  Reader& object(const char* key, const std::function<void(Reader&)>& fn);
  // A member that is an array of objects, each read by `fn` into a new item.
  template <typename T>
  Reader& objects(const char* key, std::vector<T>& out, void (*fn)(Reader&, T&)) {
    return eachItem(key, [&](const Json& item, const std::string& at) {
      T record{};
      Reader r(item, at);
      fn(r, record);
      out.push_back(std::move(record));
      return r.error_;
    });
  }
  // A member that is an object of texts.
  Reader& textEntries(const char* key, std::map<std::string, std::string>& out);
  // Whether the member is there and not null.
  bool has(const char* key) { return member(key) != nullptr; }
  // A member that is an object of objects, each read by `fn` under its name.
  Reader& entries(const char* key, const std::function<void(const std::string&, Reader&)>& fn);

  // The first problem met, as the reader's description of it.
  const std::optional<std::string>& error() const { return error_; }

 private:
  const Json* member(const char* key);
  bool expect(const Json& v, bool ok, const char* key, const char* wanted);
  Reader& eachItem(const char* key,
                   const std::function<std::optional<std::string>(const Json&, const std::string&)>& fn);

  const Json& value_;
  std::string where_;
  std::optional<std::string> error_;
};

// The kind of a JSON value as messages name it: "an object", "an array",
// "a string", "a number", "a boolean", "null".
const char* kindOf(const Json& v);

}  // namespace jev::util::json
