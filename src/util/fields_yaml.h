// Decoding a record with a field table out of a YAML node, leniently (see
// yaml::Decoder): unknown keys are ignored, and a value of the wrong kind is
// reported with the wording its field gives.
#pragma once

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
  } else if constexpr (std::is_same_v<M, bool>) {
    d.readBool(node, out);
  } else if constexpr (std::is_same_v<M, std::vector<std::string>>) {
    d.readStringList(node, out, said(f.expected, "a list of texts"), said(f.itemExpected, "text"));
  } else if constexpr (IsVector<M>::value) {
    d.forEachItem(node, said(f.expected, "a list"),
                  [&](const yaml::Node* item) { decode(d, item, out.emplace_back()); });
  } else {
    static_assert(IsTextMap<M>::value && HasFields<typename M::mapped_type>, "a member YAML cannot decode");
    d.forEachPair(node, said(f.expected, "a mapping"),
                  [&](const std::string& name, const yaml::Node* item) { decode(d, item, out[name]); });
  }
}

// Reads each pair of the mapping `node` into the field of that key, when
// the field comes from YAML.
template <typename T>
void decode(yaml::Decoder& d, const yaml::Node* node, T& record) {
  constexpr auto t = tableOf<T>();
  d.forEachPair(node, t.expected, [&](const std::string& key, const yaml::Node* value) {
    findIf(t, [&](const auto& f) {
      if (!(f.readFrom & kFromYaml) || key != f.key) return false;
      decodeMember(d, f, value, record.*f.member);
      return true;
    });
  });
}

}  // namespace jev::util::records
