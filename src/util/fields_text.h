// A record with a field table written straight as indented JSON text: the
// same bytes as `json::marshalIndent(records::toJson(record))`, without
// building the tree (the state file is rewritten whole on every change).
#pragma once

#include <string>

#include <fmt/format.h>

#include "util/fields.h"
#include "util/json_text.h"

namespace jev::util::records {

template <typename T>
void appendIndented(std::string& out, const T& record, size_t indent = 0);

// Opens an array or object, or ends its previous item; `first` tells which.
inline void nextItem(std::string& out, bool& first, size_t indent) {
  out += first ? "\n" : ",\n";
  first = false;
  out.append(indent, ' ');
}

// Closes what `nextItem` opened; nothing written gives "[]" or "{}".
inline void closeItems(std::string& out, bool first, size_t indent, char close) {
  if (!first) {
    out += '\n';
    out.append(indent, ' ');
  }
  out += close;
}

template <typename M>
void appendValue(std::string& out, const M& value, size_t indent) {
  if constexpr (std::is_same_v<M, std::string>) {
    json::appendQuoted(out, value);
  } else if constexpr (std::is_same_v<M, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (IsInteger<M>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (IsError<M>) {
    out += "{}";  // an error's text never travels
  } else if constexpr (IsOptional<M>::value) {
    appendValue(out, *value, indent);
  } else if constexpr (IsVector<M>::value) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      nextItem(out, first, indent + 2);
      appendValue(out, item, indent + 2);
    }
    closeItems(out, first, indent, ']');
  } else if constexpr (IsTextMap<M>::value) {
    out += '{';
    bool first = true;
    for (const auto& [name, item] : value) {
      nextItem(out, first, indent + 2);
      json::appendQuoted(out, name);
      out += ": ";
      appendValue(out, item, indent + 2);
    }
    closeItems(out, first, indent, '}');
  } else {
    appendIndented(out, value, indent);
  }
}

// Appends the record's members as items of an object whose braces stand at
// `indent` spaces; an inlined record's members in place.
template <typename T>
void appendMembers(std::string& out, bool& first, const T& record, size_t indent) {
  forEach(tableOf<T>(), [&](const auto& f) {
    const auto& value = record.*f.member;
    if constexpr (HasFields<std::remove_cvref_t<decltype(value)>>) {
      if (f.inlined) return appendMembers(out, first, value, indent);
    }
    bool empty = f.empty != Empty::Write && isEmpty(value);
    if (empty && f.empty == Empty::Omit) return;
    nextItem(out, first, indent + 2);
    out += '"';
    out += f.key;  // plain (see isPlainKey)
    out += "\": ";
    if (!empty) {
      appendValue(out, value, indent + 2);
    } else if (f.empty == Empty::Text) {
      json::appendQuoted(out, f.emptyText);
    } else {
      out += "null";
    }
  });
}

// Appends the record as an object whose braces stand at `indent` spaces.
template <typename T>
void appendIndented(std::string& out, const T& record, size_t indent) {
  out += '{';
  bool first = true;
  appendMembers(out, first, record, indent);
  closeItems(out, first, indent, '}');
}

}  // namespace jev::util::records
