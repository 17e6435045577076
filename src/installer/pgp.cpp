// OpenPGP verification of a downloaded archive, through librnp (loaded on
// first use, like the other heavy libraries).
#include "installer/http_backend.h"
#include "util/fs.h"
#include "util/librnp.h"
#include "util/path.h"
#include "util/text.h"

namespace jev::installer {

namespace {

using Rnp = util::LibRnp;

// Owners that release librnp's handles on every way out.
struct Session {
  const Rnp& rnp;
  rnp_ffi_t ffi = nullptr;
  std::vector<rnp_input_t> inputs;
  rnp_op_verify_t op = nullptr;
  ~Session() {
    if (op != nullptr) rnp.verify_destroy(op);
    for (rnp_input_t in : inputs) rnp.input_destroy(in);
    if (ffi != nullptr) rnp.ffi_destroy(ffi);
  }
  Result<rnp_input_t> open(const std::string& path) {
    rnp_input_t in = nullptr;
    if (rnp_result_t rc = rnp.input_from_path(&in, path.c_str()); rc != RNP_SUCCESS) {
      return fail(Error(fmt::format("open {}: {}", path, rnp.result_to_string(rc))));
    }
    inputs.push_back(in);
    return in;
  }
  Error reason(rnp_result_t rc) const { return Error(rnp.result_to_string(rc)); }
};

// Keys and signatures fetched over plain http could be swapped by anyone on
// the way: only https ones can vouch for an archive.
Status requireHTTPS(const std::string& what, const std::string& url) {
  if (!url.starts_with("https://")) {
    return fail(errorf("http: PGP {} must be fetched over https, not {}", what, util::goQuote(url)));
  }
  return {};
}

}  // namespace

Status HTTPBackend::verifyPGP(const std::string& archivePath, const std::string& keyURL, const std::string& sigURL,
                              const std::string& cacheDir) {
  if (auto st = requireHTTPS("key", keyURL); !st) return st;
  if (auto st = requireHTTPS("signature", sigURL); !st) return st;
  std::string keyFile = util::path::Join({cacheDir, "publisher.asc"});
  std::string sigFile = util::path::Join({cacheDir, "archive.sig"});
  std::string name = util::path::Base(archivePath);
  if (!util::fileExists(keyFile)) {
    if (policy_.Offline) return fail(errorf("http: fetch PGP key: {}", offlineNotCached(keyURL)));
    util::logf(*logger_, "http: fetching PGP public key from {}", keyURL);
    if (auto st = fetchToFile(keyURL, keyFile); !st) return fail(errorf("http: fetch PGP key: {}", st.error()));
  }
  if (!policy_.Offline) {
    util::logf(*logger_, "http: fetching PGP signature from {}", sigURL);
    if (auto st = fetchToFile(sigURL, sigFile); !st) return fail(errorf("http: fetch PGP signature: {}", st.error()));
  } else if (!util::fileExists(sigFile)) {
    return fail(errorf("http: fetch PGP signature: {}", offlineNotCached(sigURL)));
  }

  auto invalid = [&](const Error& why) { return fail(errorf("http: PGP signature invalid for {}: {}", name, why)); };
  auto sigText = util::readFile(sigFile);
  if (!sigText) return fail(errorf("http: open PGP signature: {}", sigText.error()));
  if (util::trimSpace(*sigText).starts_with("-----BEGIN PGP")) {
    return invalid(Error("the signature is ASCII-armoured; a binary detached signature is expected"));
  }
  auto rnp = util::libRnp();
  if (!rnp) return fail(errorf("http: PGP: {}", rnp.error()));
  Session s{.rnp = **rnp, .ffi = nullptr, .inputs = {}, .op = nullptr};
  if (rnp_result_t rc = s.rnp.ffi_create(&s.ffi, "GPG", "GPG"); rc != RNP_SUCCESS) {
    return fail(errorf("http: PGP: {}", s.reason(rc)));
  }
  auto key = s.open(keyFile);
  if (!key) return fail(errorf("http: open PGP key: {}", key.error()));
  // Armoured or binary key rings alike: librnp reads both.
  if (rnp_result_t rc = s.rnp.load_keys(s.ffi, "GPG", *key, RNP_LOAD_SAVE_PUBLIC_KEYS); rc != RNP_SUCCESS) {
    return fail(errorf("http: parse PGP key: {}", s.reason(rc)));
  }
  auto sig = s.open(sigFile);
  if (!sig) return fail(errorf("http: open PGP signature: {}", sig.error()));
  auto data = s.open(archivePath);
  if (!data) return fail(errorf("http: open archive for PGP check: {}", data.error()));
  if (rnp_result_t rc = s.rnp.verify_detached_create(&s.op, s.ffi, *data, *sig); rc != RNP_SUCCESS) {
    return invalid(s.reason(rc));
  }
  rnp_result_t executed = s.rnp.verify_execute(s.op);
  size_t count = 0;
  s.rnp.verify_signature_count(s.op, &count);
  if (count == 0)
    return invalid(
        s.reason(executed != RNP_SUCCESS ? executed : static_cast<rnp_result_t>(RNP_ERROR_NO_SIGNATURES_FOUND)));
  // Every signature in the file must verify, not just one of them.
  for (size_t i = 0; i < count; ++i) {
    rnp_op_verify_signature_t one = nullptr;
    s.rnp.verify_signature_at(s.op, i, &one);
    if (rnp_result_t rc = s.rnp.verify_signature_status(one); rc != RNP_SUCCESS) {
      return invalid(errorf("signature {} of {}: {}", i + 1, count, s.reason(rc)));
    }
  }
  if (executed != RNP_SUCCESS) return invalid(s.reason(executed));
  return {};
}

}  // namespace jev::installer
