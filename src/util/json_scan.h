// A fast event reader for JSON text: no tree, no recursion. Readers of
// fixed-shape documents (the state file) build their records straight from
// the events.
#pragma once

#include <string>
#include <string_view>

#include "util/error.h"

namespace jev::util::json {

// What a document holds, in text order. Strings and keys arrive unescaped,
// as views that stay valid only during the call; invalid UTF-8 in them (raw
// or from a lone surrogate escape) is replaced by U+FFFD.
class ScanHandler {
 public:
  virtual ~ScanHandler() = default;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  // `text` is the number as written, checked against JSON's grammar.
  virtual void number(std::string_view text) = 0;
  virtual void string(std::string_view value) = 0;
  virtual void startObject() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void endObject() = 0;
  virtual void startArray() = 0;
  virtual void endArray() = 0;
};

// Reads one JSON value from `text` (white space around it allowed) and
// reports its events to `handler`. A syntax error stops the reading:
// "json: syntax error at line L, column C: <what>".
Status scan(std::string_view text, ScanHandler& handler);

// Whether `text` is one JSON value, by `scan`'s rules (numbers of any size
// and precision are valid).
Status check(std::string_view text);

}  // namespace jev::util::json
