/*
 * Computes SHA-256 digests through libcrypto functions that are resolved at run time from
 * libcrypto.so.3, once per process, by loadOnce. newDigest makes and initialises a context.
 * sha256File feeds a file into that context in 64 KiB reads, while Sha256 keeps a context across
 * update calls and remembers the first failed update. Both end in finish, which turns the 32-byte
 * digest into 64 lower-case hex digits. The `crypto().value()` calls rely on loading having
 * already succeeded, which every context made through newDigest implies.
 */
#include "util/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "util/dynlib.h"
#include "util/fs.h"

namespace jev::util {

namespace {

// libcrypto's digest functions, loaded on first use.
struct Crypto {
  // Each field takes its type from libcrypto's own declaration, so a pointer loaded under that
  // name is called with the right signature.
  decltype(&EVP_MD_CTX_new) ctxNew;
  decltype(&EVP_MD_CTX_free) ctxFree;
  decltype(&EVP_sha256) sha256;
  decltype(&EVP_DigestInit_ex) init;
  decltype(&EVP_DigestUpdate) update;
  decltype(&EVP_DigestFinal_ex) final;
};

Result<const Crypto*> crypto() {
  return loadOnce<Crypto>([](Crypto& c) {
    // When the library or any of the six names cannot be loaded, crypto() gives an error, and
    // newDigest passes it on.
    return loadFunctions("libcrypto.so.3", {{"EVP_MD_CTX_new", c.ctxNew},
                                            {"EVP_MD_CTX_free", c.ctxFree},
                                            {"EVP_sha256", c.sha256},
                                            {"EVP_DigestInit_ex", c.init},
                                            {"EVP_DigestUpdate", c.update},
                                            {"EVP_DigestFinal_ex", c.final}});
  });
}

struct DigestFree {
  // This deleter runs only on contexts from newDigest, which succeeded only after crypto() loaded,
  // so value() here has a value.
  void operator()(EVP_MD_CTX* ctx) const { crypto().value()->ctxFree(ctx); }
};
using Digest = std::unique_ptr<EVP_MD_CTX, DigestFree>;

Result<Digest> newDigest() {
  auto c = crypto();
  if (!c) return fail(c.error());
  // The context is owned from the moment it is created, so it is freed on the init-failure path
  // too.
  Digest ctx((*c)->ctxNew());
  if (!ctx || (*c)->init(ctx.get(), (*c)->sha256(), nullptr) != 1)
    return fail(Error("sha256: cannot start the digest"));
  return ctx;
}

// The digest as hex digits; libcrypto's refusal is an error, never a short
// or empty text.
Result<std::string> finish(EVP_MD_CTX* ctx) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Any length other than 32 counts as failure, so a successful result is always exactly 64 hex
  // digits.
  if (crypto().value()->final(ctx, digest, &len) != 1 || len != 32) {
    return fail(Error("sha256: cannot finish the digest"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // The high nibble comes first: byte 0xa5 gives "a5".
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// One shared error, used both by sha256File and by Sha256::hexDigest after a failed update.
const Error kUpdateFailed("sha256: cannot add data to the digest");

}  // namespace

Result<std::string> sha256File(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(Error::fromErrno("open", path, errno));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  auto ctx = newDigest();
  if (!ctx) return fail(ctx.error());
  // The update pointer is fetched once, so the read loop does not go through crypto() for every
  // block.
  auto update = crypto().value()->update;
  // 64 KiB: a block that stays in the processor's cache between the read
  // and the hash hashes faster than larger ones that do not.
  std::vector<char> buf(64 << 10);
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("read", path, errno));
    }
    if (n == 0) break;
    if (update(ctx->get(), buf.data(), static_cast<size_t>(n)) != 1) return fail(kUpdateFailed);
  }
  return finish(ctx->get());
}

Result<std::string> sha256Hex(std::string_view data) {
  auto hash = Sha256::New();
  if (!hash) return fail(hash.error());
  hash->update(data);
  return hash->hexDigest();
}

void Sha256::Free::operator()(evp_md_ctx_st* ctx) const { DigestFree()(ctx); }

Result<Sha256> Sha256::New() {
  auto ctx = newDigest();
  if (!ctx) return fail(ctx.error());
  // The context moves from Digest into Sha256's own pointer type, whose deleter calls the same
  // DigestFree, so exactly one owner frees it.
  return Sha256(std::unique_ptr<evp_md_ctx_st, Free>(ctx->release()));
}

void Sha256::update(std::string_view data) {
  // After the first failure later updates are skipped; hexDigest then reports kUpdateFailed
  // instead of a digest of partial data.
  if (!failed_ && crypto().value()->update(ctx_.get(), data.data(), data.size()) != 1) failed_ = true;
}

Result<std::string> Sha256::hexDigest() {
  if (failed_) return fail(kUpdateFailed);
  return finish(ctx_.get());
}

}  // namespace jev::util
