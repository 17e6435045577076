// The JSON value type, declared without the library's full header: record
// headers name it in their toJson declarations and stay cheap to include.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace jev::util::json {
using Json = nlohmann::ordered_json;
}  // namespace jev::util::json
