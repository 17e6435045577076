// The method table of the service.
#pragma once

#include <expected>
#include <string>

#include "engine/api.h"
#include "util/json.h"

namespace jev::serve {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;
inline constexpr int kInternalError = -32603;

struct rpcError {
  int code = 0;
  std::string message{};
};

// A method's result, or the error to answer with.
using Answer = std::expected<util::json::Json, rpcError>;

// Runs `method` with `params` (nullptr when the request had none) on `eng`.
Answer dispatch(engine::Api& eng, const std::string& method, const util::json::Json* params);

}  // namespace jev::serve
