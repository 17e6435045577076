// OpenPGP verification of a downloaded archive.
#include "installer/http_backend.h"
#include "util/fs.h"
#include "util/path.h"

namespace jev::installer {

Status HTTPBackend::verifyPGP(const std::string& archivePath, const std::string& keyURL, const std::string& sigURL,
                              const std::string& cacheDir) {
  (void)archivePath;
  (void)keyURL;
  (void)sigURL;
  (void)cacheDir;
  // Until the verifier lands, a method that asks for a signature check
  // cannot pass it: failing closed is the only safe answer.
  return fail(Error("http: PGP verification is not available in this build"));
}

}  // namespace jev::installer
