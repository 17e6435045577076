#include "cli/json_output.h"

#include <cstdio>

namespace jev::cli {

void printJSON(const util::json::Json& doc) {
  std::string text = util::json::marshalIndent(doc);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
}

}  // namespace jev::cli
