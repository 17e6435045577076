// The JSON tree of a record with a field table, and reading one back out of
// parsed JSON with `Reader`'s rules.
//
// Each record family defines its `toJson` (and, where it is read, its
// reader) once, in one .cpp, from these templates; other files call that
// function and never instantiate the drivers again.
#pragma once

#include <algorithm>
#include <limits>
#include <string>

#include "util/error.h"
#include "util/fields.h"
#include "util/json.h"
#include "util/json_reader.h"

namespace jev::util::records {

template <typename T>
json::Json toJson(const T& record);

// What reading gives for an error member: the wire says only that there
// was one ({}), never its text.
inline Error wireError() { return Error("no reason given"); }

// A member's JSON value. Records without a table keep their own `toJson`,
// found by argument-dependent lookup; so do records whose family defines
// one, which is preferred to this template's.
template <typename M>
json::Json valueJson(const M& value) {
  if constexpr (IsError<M>) {
    return json::Json::object();
  } else if constexpr (IsOptional<M>::value) {
    return valueJson(*value);
  } else if constexpr (HasFields<M>) {
    return toJson(value);
  } else if constexpr (IsVector<M>::value && !std::is_same_v<M, std::vector<std::string>>) {
    json::Json list = json::Json::array();
    for (const auto& item : value) list.push_back(valueJson(item));
    return list;
  } else if constexpr (IsTextMap<M>::value) {
    json::Json object = json::Json::object();
    for (const auto& [name, item] : value) object[name] = valueJson(item);
    return object;
  } else if constexpr (std::is_class_v<M> && !std::is_same_v<M, std::string> && !IsVector<M>::value) {
    return toJson(value);
  } else {
    return json::Json(value);
  }
}

// Sets the record's members on `j` in table order; empty ones as their
// fields say, inlined records' members in place.
template <typename T>
void setMembers(json::Json& j, const T& record) {
  forEach(tableOf<T>(), [&](const auto& f) {
    const auto& value = record.*f.member;
    if constexpr (HasFields<std::remove_cvref_t<decltype(value)>>) {
      if (f.inlined) return setMembers(j, value);
    }
    if (f.empty != Empty::Write && isEmpty(value)) {
      if (f.empty == Empty::Null) j[f.key] = nullptr;
      if (f.empty == Empty::Text) j[f.key] = f.emptyText;
      return;
    }
    j[f.key] = valueJson(value);
  });
}

template <typename T>
json::Json toJson(const T& record) {
  json::Json j = json::Json::object();
  setMembers(j, record);
  return j;
}

template <typename T>
void read(json::Reader& r, T& record);

template <typename M>
void readMember(json::Reader& r, const char* key, M& out) {
  if constexpr (std::is_same_v<M, std::string>) {
    r.text(key, out);
  } else if constexpr (std::is_same_v<M, int64_t>) {
    r.integer(key, out);
  } else if constexpr (IsInteger<M>) {
    // Read as 64 bits, then held to the member's range.
    auto max = std::min<uint64_t>(std::numeric_limits<M>::max(), std::numeric_limits<int64_t>::max());
    int64_t wide = static_cast<int64_t>(out);
    r.integerIn(key, wide, static_cast<int64_t>(std::numeric_limits<M>::min()), static_cast<int64_t>(max));
    out = static_cast<M>(wide);
  } else if constexpr (std::is_same_v<M, bool>) {
    r.boolean(key, out);
  } else if constexpr (IsError<M>) {
    if (r.has(key)) r.object(key, [&](json::Reader&) { out = wireError(); });
  } else if constexpr (IsOptionalError<M>) {
    if (r.has(key)) r.object(key, [&](json::Reader&) { out = wireError(); });
  } else if constexpr (IsOptional<M>::value) {
    if (r.has(key)) readMember(r, key, out.emplace());
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    r.texts(key, out);
  } else if constexpr (IsVector<M>::value) {
    using Item = typename M::value_type;
    if constexpr (IsError<Item>) {
      // Each item an object that stands for one error.
      struct Nothing {};
      std::vector<Nothing> items;
      r.objects<Nothing>(key, items, [](json::Reader&, Nothing&) {});
      if (r.has(key) && !r.error()) out.assign(items.size(), wireError());
    } else {
      static_assert(HasFields<Item>, "a list JSON cannot read");
      r.objects<Item>(key, out, &read<Item>);
    }
  } else if constexpr (IsTextToTextMap<M>::value) {
    r.textEntries(key, out);
  } else if constexpr (IsTextMap<M>::value) {
    static_assert(HasFields<typename M::mapped_type>, "a map JSON cannot read");
    r.entries(key, [&](const std::string& name, json::Reader& item) { read(item, out[name]); });
  } else {
    static_assert(HasFields<M>, "a member JSON cannot read");
    r.object(key, [&](json::Reader& inner) { read(inner, out); });
  }
}

// Reads the record's members, in table order; an inlined record's from the
// same object.
template <typename T>
void read(json::Reader& r, T& record) {
  forEach(tableOf<T>(), [&](const auto& f) {
    auto& value = record.*f.member;
    if constexpr (HasFields<std::remove_cvref_t<decltype(value)>>) {
      if (f.inlined) return read(r, value);
    }
    readMember(r, f.key, value);
  });
}

}  // namespace jev::util::records
