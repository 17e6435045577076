// SHA-256 of files, through OpenSSL's libcrypto (which uses the processor's
// SHA instructions where there are any), loaded on first use.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "util/error.h"

struct evp_md_ctx_st;

namespace jev::util {

// The SHA-256 of the file at `path` as 64 lower-case hex digits, read in
// 64 KiB blocks without holding the file in memory. Fails as
// "open <path>: ..." or "read <path>: ...".
Result<std::string> sha256File(const std::string& path);

// The SHA-256 of `data`, in the same form.
Result<std::string> sha256Hex(std::string_view data);

// A SHA-256 fed piece by piece, for data hashed as it streams past.
class Sha256 {
 public:
  static Result<Sha256> New();
  // Feeds `data`; a failure of libcrypto is kept for `hexDigest` to report.
  void update(std::string_view data);
  // The digest of everything fed so far, in the same form; call once.
  // "sha256: cannot ..." when libcrypto failed at any step.
  Result<std::string> hexDigest();

 private:
  struct Free {
    void operator()(evp_md_ctx_st* ctx) const;
  };
  explicit Sha256(std::unique_ptr<evp_md_ctx_st, Free> ctx) : ctx_(std::move(ctx)) {}
  std::unique_ptr<evp_md_ctx_st, Free> ctx_;
  bool failed_ = false;
};

}  // namespace jev::util
