// The pinned key of an archive source and the check of its signature,
// through librnp (loaded on first use, like the other heavy libraries).
#include <set>

#include "sources/internal.h"
#include "util/librnp.h"

namespace jev::sources::detail {

namespace {

using Rnp = util::LibRnp;

// One librnp session whose handles are released on every way out.
class Session {
 public:
  // Session keeps a reference to the loaded library, which must outlive the session.
  explicit Session(const Rnp& rnp) : rnp_(rnp) {}
  // The verify operation is released first because it was made from the inputs and the ffi; the
  // ffi goes last. Handles never created stay null and are skipped.
  ~Session() {
    if (op_ != nullptr) rnp_.verify_destroy(op_);
    for (rnp_input_t in : inputs_) rnp_.input_destroy(in);
    if (ffi_ != nullptr) rnp_.ffi_destroy(ffi_);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // start must run before loadKeys or verify, since ffi_ stays null until it succeeds.
  Status start() { return check(rnp_.ffi_create(&ffi_, "GPG", "GPG")); }
  // Each input is recorded in inputs_, so the destructor frees it even when a later step fails.
  // Callers must not destroy the returned handle themselves.
  Result<rnp_input_t> open(const std::string& path) {
    rnp_input_t in = nullptr;
    if (auto st = check(rnp_.input_from_path(&in, path.c_str())); !st)
      return fail(errorf("open {}: {}", path, st.error()));
    inputs_.push_back(in);
    return in;
  }
  // Loads the keys of `path`, secret ones too so that they can be refused.
  Status loadKeys(const std::string& path) {
    auto in = open(path);
    if (!in) return fail(in.error());
    return check(rnp_.load_keys(ffi_, "GPG", *in, RNP_LOAD_SAVE_PUBLIC_KEYS | RNP_LOAD_SAVE_SECRET_KEYS));
  }
  size_t secretKeys() const {
    size_t n = 0;
    // The return code is ignored, so a failed count leaves n at 0 and reads as no secret key.
    rnp_.secret_key_count(ffi_, &n);
    return n;
  }
  std::vector<std::string> primaryFingerprints() const;
  Status verify(const std::string& dataPath, const std::string& sigPath);

 private:
  Status check(rnp_result_t rc) const {
    if (rc == RNP_SUCCESS) return {};
    return fail(Error(rnp_.result_to_string(rc)));
  }

  const Rnp& rnp_;
  rnp_ffi_t ffi_ = nullptr;
  std::vector<rnp_input_t> inputs_;
  rnp_op_verify_t op_ = nullptr;
};

// The iterator walks every fingerprint, subkeys included, and keeps only primary keys. For
// example, one exported key with two subkeys yields three fingerprints but one primary. The set
// drops duplicates and sorts. A failed iterator gives an empty list, which keyFingerprint reports
// as 0 keys.
std::vector<std::string> Session::primaryFingerprints() const {
  std::set<std::string> out;
  rnp_identifier_iterator_t it = nullptr;
  if (rnp_.iterator_create(ffi_, &it, "fingerprint") != RNP_SUCCESS) return {};
  const char* id = nullptr;
  while (rnp_.iterator_next(it, &id) == RNP_SUCCESS && id != nullptr) {
    rnp_key_handle_t key = nullptr;
    if (rnp_.locate_key(ffi_, "fingerprint", id, &key) != RNP_SUCCESS || key == nullptr) continue;
    bool primary = false;
    // If this call fails, primary stays false and the key is not counted.
    rnp_.key_is_primary(key, &primary);
    rnp_.key_destroy(key);
    if (primary) out.insert(id);
  }
  rnp_.iterator_destroy(it);
  return {out.begin(), out.end()};
}

Status Session::verify(const std::string& dataPath, const std::string& sigPath) {
  auto sig = open(sigPath);
  if (!sig) return fail(sig.error());
  auto data = open(dataPath);
  if (!data) return fail(data.error());
  // The operation is stored in op_ so the destructor releases it on every return below.
  if (auto st = check(rnp_.verify_detached_create(&op_, ffi_, *data, *sig)); !st) return st;
  // The overall result is held back until each signature's own status has been checked, so a
  // specific per-signature error is reported first. It still fails the call when every status
  // passes.
  rnp_result_t executed = rnp_.verify_execute(op_);
  size_t count = 0;
  rnp_.verify_signature_count(op_, &count);
  if (count == 0) return fail(Error("no signature found"));
  // Every signature must verify: the key ring holds the pinned key alone,
  // so one made by any other key fails here.
  for (size_t i = 0; i < count; ++i) {
    rnp_op_verify_signature_t one = nullptr;
    rnp_.verify_signature_at(op_, i, &one);
    if (auto st = check(rnp_.verify_signature_status(one)); !st) {
      // Signatures are numbered from one in the message, e.g. "signature 2 of 3".
      return fail(errorf("signature {} of {}: {}", i + 1, count, st.error()));
    }
  }
  return check(executed);
}

}  // namespace

// Each call opens a fresh session and loads only this file. It refuses any secret key, then
// requires exactly one primary key, whose fingerprint it returns.
Result<std::string> keyFingerprint(const std::string& path) {
  auto rnp = util::libRnp();
  if (!rnp) return fail(errorf("OpenPGP: {}", rnp.error()));
  Session s(**rnp);
  if (auto st = s.start(); !st) return fail(errorf("OpenPGP: {}", st.error()));
  if (auto st = s.loadKeys(path); !st) return fail(errorf("read key {}: {}", path, st.error()));
  if (s.secretKeys() > 0) {
    return fail(errorf("the key file {} holds a secret key: give the public key alone (gpg --armor --export)", path));
  }
  std::vector<std::string> primaries = s.primaryFingerprints();
  // A file holding two exported public keys fails as "holds 2 keys".
  if (primaries.size() != 1) {
    return fail(errorf("the key file {} holds {} keys: one public key is expected", path, primaries.size()));
  }
  return primaries.front();
}

// Only keyPath's keys are loaded into the session, so no other key can make the signature verify.
Status verifySignature(const std::string& dataPath, const std::string& sigPath, const std::string& keyPath) {
  auto rnp = util::libRnp();
  if (!rnp) return fail(errorf("OpenPGP: {}", rnp.error()));
  Session s(**rnp);
  if (auto st = s.start(); !st) return fail(errorf("OpenPGP: {}", st.error()));
  if (auto st = s.loadKeys(keyPath); !st) return fail(errorf("read key {}: {}", keyPath, st.error()));
  if (auto st = s.verify(dataPath, sigPath); !st) return fail(errorf("bad signature: {}", st.error()));
  return {};
}

}  // namespace jev::sources::detail
