// The JSON tree of a record with a field table, and reading one back out of
// parsed JSON with `Reader`'s rules.
#pragma once

#include <string>

#include "util/fields.h"
#include "util/json.h"
#include "util/json_reader.h"

namespace jev::util::records {

template <typename T>
json::Json toJson(const T& record);

// A member's JSON value. Records without a table keep their own `toJson`,
// found by argument-dependent lookup.
template <typename M>
json::Json valueJson(const M& value) {
  if constexpr (HasFields<M>) {
    return records::toJson(value);
  } else if constexpr (IsRecordList<M>::value) {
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

// The record's members in table order; empty ones as their fields say.
template <typename T>
json::Json toJson(const T& record) {
  json::Json j = json::Json::object();
  forEach(tableOf<T>(), [&](const auto& f) {
    const auto& value = record.*f.member;
    if (f.empty != Empty::Write && isEmpty(value)) {
      if (f.empty == Empty::Null) j[f.key] = nullptr;
      return;
    }
    j[f.key] = valueJson(value);
  });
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
  } else if constexpr (std::is_same_v<M, bool>) {
    r.boolean(key, out);
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    r.texts(key, out);
  } else if constexpr (IsVector<M>::value) {
    r.objects(key, out, &read<typename M::value_type>);
  } else {
    static_assert(IsTextMap<M>::value && HasFields<typename M::mapped_type>, "a member JSON cannot read");
    r.entries(key, [&](const std::string& name, json::Reader& item) { read(item, out[name]); });
  }
}

// Reads the record's members that come from JSON, in table order.
template <typename T>
void read(json::Reader& r, T& record) {
  forEach(tableOf<T>(), [&](const auto& f) {
    if (f.readFrom & kFromJson) readMember(r, f.key, record.*f.member);
  });
}

}  // namespace jev::util::records
