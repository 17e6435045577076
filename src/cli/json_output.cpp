#include "cli/json_output.h"

#include <fmt/format.h>

namespace jev::cli {

void printJSON(const util::json::Json& doc) {
  std::string text = util::json::marshalIndent(doc);
  text.push_back('\n');
  fmt::print("{}", text);  // a failed write throws, with its cause
}

}  // namespace jev::cli
