// Reading YAML into records.
//
// `parseDocument` builds a small node tree from the first document of a text
// (later documents are not even scanned). A `Decoder` then reads nodes into
// fields leniently: unknown keys are the caller's to ignore, absent or null
// values leave fields empty, and a value of the wrong kind is recorded as
// "line N: expected a whole number, found a mapping"; `finish()` turns the
// recorded problems into one error. Callers name what they expected in plain
// words ("a list of versions").
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace jev::util::yaml {

enum class Kind { Scalar, Sequence, Mapping };

struct Node {
  Kind kind = Kind::Scalar;
  // Resolved tag in short form: "!!str", "!!int", "!!float", "!!bool",
  // "!!null", "!!timestamp", "!!seq", "!!map", or a custom tag as written.
  std::string tag;
  std::string value;  // scalar text
  int line = 0;       // 1-based
  // Sequence items, or mapping keys and values alternating.
  std::vector<const Node*> children;

  bool isNull() const { return kind == Kind::Scalar && tag == "!!null"; }
};

class Document {
 public:
  // The top node, or nullptr for an empty document.
  const Node* root() const { return root_; }

 private:
  friend Result<Document> parseDocument(std::string_view text);
  friend class NodeArena;
  // Nodes live in fixed chunks so that pointers to them stay valid.
  std::vector<std::unique_ptr<Node[]>> chunks_;
  size_t usedInLastChunk_ = 0;
  const Node* root_ = nullptr;
};

// Parses the first document of `text`. Syntax errors read
// "yaml: line N: <problem>".
Result<Document> parseDocument(std::string_view text);

// The tag a plain (unquoted) scalar with this text resolves to.
std::string resolvePlainTag(std::string_view text);

// Writes a document that maps `key` to a mapping of texts, keys in the map's
// (sorted) order, nested lines indented by four spaces, values quoted where a
// plain scalar would read as something other than text:
//   settings:
//       timeout: "60"
// An empty map is written "key: {}".
Result<std::string> marshalNestedStringMap(std::string_view key, const std::map<std::string, std::string>& values);

class Decoder {
 public:
  // Text of any scalar; null leaves `out` empty.
  void readString(const Node* node, std::string& out, std::string_view expected = "text");
  void readInt64(const Node* node, int64_t& out);
  // true/false in any case, and y/yes/on/n/no/off for bool fields.
  void readBool(const Node* node, bool& out);
  void readStringList(const Node* node, std::vector<std::string>& out, std::string_view expected = "a list of texts",
                      std::string_view itemExpected = "text");

  // Calls `onItem(node)` for each item of a sequence; anything else but null
  // is a type error against `expected`.
  template <typename F>
  void forEachItem(const Node* node, std::string_view expected, F&& onItem) {
    if (node == nullptr || node->isNull()) return;
    if (node->kind != Kind::Sequence) return typeError(*node, expected);
    for (const Node* item : node->children) onItem(item);
  }

  // Calls `onPair(key, valueNode)` for each pair of a mapping, after checking
  // that no key repeats; anything else but null is a type error.
  template <typename F>
  void forEachPair(const Node* node, std::string_view expected, F&& onPair) {
    if (node == nullptr || node->isNull()) return;
    if (node->kind != Kind::Mapping) return typeError(*node, expected);
    checkUniqueKeys(*node);
    for (size_t i = 0; i + 1 < node->children.size(); i += 2) {
      onPair(node->children[i]->value, node->children[i + 1]);
    }
  }

  // Records "line N: expected <expected>, found <what the node is>".
  void typeError(const Node& node, std::string_view expected);

  // Everything recorded so far as one error, or success.
  Status finish() const;

 private:
  void checkUniqueKeys(const Node& node);
  std::vector<std::string> errors_;
};

}  // namespace jev::util::yaml
