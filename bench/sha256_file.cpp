// SHA-256 of a file: jev's streamed hash (`jev`), or a bare EVP loop over
// 64 KiB reads (`bare`), to compare with each other and with sha256sum.
// Usage: sha256_file jev|bare FILE
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "util/sha256.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: sha256_file jev|bare FILE\n");
    return 2;
  }
  if (std::strcmp(argv[1], "jev") == 0) {
    auto digest = jev::util::sha256File(argv[2]);
    if (!digest) return 1;
    std::printf("%s\n", digest->c_str());
    return 0;
  }
  int fd = ::open(argv[2], O_RDONLY);
  if (fd < 0) return 1;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  static char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) EVP_DigestUpdate(ctx, buf, static_cast<size_t>(n));
  unsigned char out[32];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, out, &len);
  for (unsigned i = 0; i < len; ++i) std::printf("%02x", out[i]);
  std::printf("\n");
  EVP_MD_CTX_free(ctx);
  ::close(fd);
  return 0;
}
