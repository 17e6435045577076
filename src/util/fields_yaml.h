// Decoding a record with a field table out of a YAML node, leniently (see
// yaml::Decoder): unknown keys are ignored, and a value of the wrong kind is
// reported with the wording its field gives.
#pragma once

#include <algorithm>
#include <limits>
#include <string>

#include "util/fields.h"
#include "util/yaml.h"

namespace jev::util::records {

template <typename T>
void decode(yaml::Decoder& d, const yaml::Node* node, T& record);

template <typename F, typename M>
void decodeMember(yaml::Decoder& d, const F& f, const yaml::Node* node, M& out) {
  auto said = [](const char* wording, const char* fallback) { return wording != nullptr ? wording : fallback; };
  if constexpr (std::is_same_v<M, std::string>) {
    d.readString(node, out, said(f.expected, "text"));
  } else if constexpr (std::is_same_v<M, int64_t>) {
    d.readInt64(node, out);
  } else if constexpr (IsInteger<M>) {
    // Read as 64 bits, then held to the member's range.
    auto min = static_cast<int64_t>(std::numeric_limits<M>::min());
    auto max = static_cast<int64_t>(std::min<uint64_t>(std::numeric_limits<M>::max(), INT64_MAX));
    int64_t wide = static_cast<int64_t>(out);
    d.readInt64(node, wide);
    if (wide < min || wide > max) {
      d.typeError(*node, fmt::format("a whole number from {} to {}", min, max));
    } else {
      out = static_cast<M>(wide);
    }
  } else if constexpr (IsOptional<M>::value) {
    static_assert(!IsError<typename M::value_type>, "a member YAML cannot decode");
    if (node != nullptr && !node->isNull()) decodeMember(d, f, node, out.emplace());
  } else if constexpr (std::is_same_v<M, bool>) {
    d.readBool(node, out);
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    d.readStringList(node, out, said(f.expected, "a list of texts"), said(f.itemExpected, "text"));
  } else if constexpr (IsVector<M>::value) {
    static_assert(HasFields<typename M::value_type>, "a list YAML cannot decode");
    d.forEachItem(node, said(f.expected, "a list"),
                  [&](const yaml::Node* item) { decode(d, item, out.emplace_back()); });
  } else if constexpr (IsTextToTextMap<M>::value) {
    d.forEachPair(node, said(f.expected, "a mapping"), [&](const std::string& name, const yaml::Node* item) {
      d.readString(item, out[name], said(f.itemExpected, "text"));
    });
  } else if constexpr (IsTextMap<M>::value) {
    static_assert(HasFields<typename M::mapped_type>, "a map YAML cannot decode");
    d.forEachPair(node, said(f.expected, "a mapping"),
                  [&](const std::string& name, const yaml::Node* item) { decode(d, item, out[name]); });
  } else {
    static_assert(HasFields<M>, "a member YAML cannot decode");
    decode(d, node, out);
  }
}

// Reads the pair `key`: `value` into the field of that key, looking into
// inlined records too; whether a field took it.
template <typename T>
bool decodePair(yaml::Decoder& d, const std::string& key, const yaml::Node* value, T& record) {
  return findIf(tableOf<T>(), [&](const auto& f) {
    auto& member = record.*f.member;
    if constexpr (HasFields<std::remove_cvref_t<decltype(member)>>) {
      if (f.inlined) return decodePair(d, key, value, member);
    }
    if (key != f.key) return false;
    decodeMember(d, f, value, member);
    return true;
  });
}

// Reads each pair of the mapping `node` into the field of that key.
template <typename T>
void decode(yaml::Decoder& d, const yaml::Node* node, T& record) {
  d.forEachPair(node, tableOf<T>().expected,
                [&](const std::string& key, const yaml::Node* value) { decodePair(d, key, value, record); });
}

}  // namespace jev::util::records
