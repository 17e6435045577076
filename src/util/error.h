// Error values that keep their causes inspectable.
//
// An `Error` carries the full message as it is printed, the errors it wraps
// (one for a plain wrap, several for a join), and an optional identity: a
// sentinel made with `Error::sentinel`, or an OS error code. `errorIs` and
// `isNotExist` walk the whole chain, so a caller can ask about a cause no
// matter how many layers of context were added on top.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace jev {

class Error {
 public:
  // A plain error with `message` and no cause.
  explicit Error(std::string message);

  // A distinct error value that other errors can wrap and `errorIs` can find.
  static Error sentinel(std::string message) { return Error(std::move(message)); }

  // An error whose message is `message` and whose causes are `causes`.
  static Error wrapping(std::string message, std::vector<Error> causes);

  // An error from the OS about a file: the message is "`op` `path`:
  // <description>" and the code stays inspectable.
  static Error fromErrno(std::string_view op, std::string_view path, int errnum);

  // A failed call that names no file: "`op`: <description>".
  static Error fromSyscall(std::string_view op, int errnum);

  // Like `fromErrno` for an error code (std::filesystem and friends).
  static Error fromCode(std::string_view op, std::string_view path, std::error_code code);

  const std::string& message() const { return data_->message; }
  const std::vector<Error>& causes() const { return data_->causes; }
  std::error_code code() const { return data_->code; }

  // True when both values are the very same error (identity, not text).
  bool sameAs(const Error& other) const { return data_ == other.data_; }

 private:
  struct Data {
    std::string message;
    std::vector<Error> causes;
    std::error_code code;
  };
  explicit Error(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  std::shared_ptr<const Data> data_;
};

template <typename T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// Shorthand for returning a failure from a function that returns Result/Status.
inline std::unexpected<Error> fail(Error err) { return std::unexpected<Error>(std::move(err)); }

// True when `err` or anything it wraps is `target` (by identity).
bool errorIs(const Error& err, const Error& target);

// True when `err` or anything it wraps is an OS "no such file or directory"
// error or the sentinel `ErrNotExist`.
bool isNotExist(const Error& err);

// Marks "file does not exist" for file trees that are not the OS's.
extern const Error ErrNotExist;

// The OS description of `errnum` in the lower-case wording used in messages
// ("no such file or directory", "permission denied").
std::string errnoText(int errnum);

// Joins several errors into one whose message is their messages, one a line;
// every one of them stays inspectable. An empty list gives no error.
std::optional<Error> joinErrors(std::vector<Error> errors);

namespace detail {
template <typename T>
void collectCause(std::vector<Error>& out, const T& arg) {
  if constexpr (std::is_same_v<std::decay_t<T>, Error>) out.push_back(arg);
}
}  // namespace detail

// Formats `fmtstr` with `args` (an Error argument prints its message) and
// wraps every Error argument as a cause, wherever it stands in the text:
// errorf("engine: {}: {}@{}", err, id, ver).
template <typename... Args>
Error errorf(fmt::format_string<Args...> fmtstr, Args&&... args) {
  std::vector<Error> causes;
  (detail::collectCause(causes, args), ...);
  std::string message = fmt::format(fmtstr, std::forward<Args>(args)...);
  return Error::wrapping(std::move(message), std::move(causes));
}

// errorf with the cause at the end: wrapf(err, "install {}", id) gives
// "install <id>: <cause message>".
template <typename... Args>
Error wrapf(const Error& cause, fmt::format_string<Args...> fmtstr, Args&&... args) {
  std::string message = fmt::format(fmtstr, std::forward<Args>(args)...);
  message += ": ";
  message += cause.message();
  return Error::wrapping(std::move(message), {cause});
}

}  // namespace jev

template <>
struct fmt::formatter<jev::Error> : fmt::formatter<std::string_view> {
  auto format(const jev::Error& err, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(err.message(), ctx);
  }
};
