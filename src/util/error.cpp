/*
 * Implements the error values. Each Error shares one immutable Data holding its message, its
 * causes and an optional code. Identity is that shared pointer, so copies of a sentinel such as
 * ErrNotExist still match each other. The factories build OS messages in lower-case wording from
 * errno values or error codes. errorIs and isNotExist search the cause tree depth-first, and
 * joinErrors merges a list into one error.
 */
#include "util/error.h"

#include <cerrno>
#include <cstring>

#include "util/text.h"

namespace jev {

// Matching depends on sharing this instance's data, so an error made elsewhere with the same text
// does not match.
const Error ErrNotExist = Error::sentinel("file does not exist");

Error::Error(std::string message) : data_(std::make_shared<const Data>(Data{std::move(message), {}, {}})) {}

Error Error::wrapping(std::string message, std::vector<Error> causes) {
  return Error(std::make_shared<const Data>(Data{std::move(message), std::move(causes), {}}));
}

std::string errnoText(int errnum) {
  std::string text = std::strerror(errnum);
  // Only the first letter is lowered: "No such file or directory" becomes "no such file or
  // directory".
  if (!text.empty()) text[0] = util::asciiLower(text[0]);
  return text;
}

// "<op> <path>: <what>", the path part kept even when empty ("open : ...").
static std::string osMessage(std::string_view op, std::string_view path, const std::string& what) {
  // With no op the path is dropped too, and the message is the description alone.
  if (op.empty()) return what;
  return std::string(op) + " " + std::string(path) + ": " + what;
}

Error Error::fromSyscall(std::string_view op, int errnum) {
  std::error_code code(errnum, std::generic_category());
  return Error(std::make_shared<const Data>(Data{std::string(op) + ": " + errnoText(errnum), {}, code}));
}

Error Error::fromErrno(std::string_view op, std::string_view path, int errnum) {
  return fromCode(op, path, std::error_code(errnum, std::generic_category()));
}

Error Error::fromCode(std::string_view op, std::string_view path, std::error_code code) {
  // Generic and system codes take the errno wording; other categories keep their own message.
  std::string what = code.category() == std::generic_category() || code.category() == std::system_category()
                         ? errnoText(code.value())
                         : code.message();
  return Error(std::make_shared<const Data>(Data{osMessage(op, path, what), {}, code}));
}

bool errorIs(const Error& err, const Error& target) {
  if (err.sameAs(target)) return true;
  for (const Error& cause : err.causes()) {
    if (errorIs(cause, target)) return true;
  }
  return false;
}

bool isNotExist(const Error& err) {
  if (err.sameAs(ErrNotExist)) return true;
  std::error_code code = err.code();
  // The comparison is against the portable errc condition, so ENOENT matches in system_category as
  // well as generic.
  if (code && code == std::errc::no_such_file_or_directory) return true;
  for (const Error& cause : err.causes()) {
    if (isNotExist(cause)) return true;
  }
  return false;
}

std::optional<Error> joinErrors(std::vector<Error> errors) {
  if (errors.empty()) return std::nullopt;
  std::string message;
  for (const Error& err : errors) {
    if (!message.empty()) message += '\n';
    message += err.message();
  }
  // Even a single error is wrapped, which gives a new identity with the same message.
  return Error::wrapping(std::move(message), std::move(errors));
}

}  // namespace jev
