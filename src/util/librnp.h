// librnp's functions for checking detached signatures and the keys they
// are checked against, loaded on first use (only a command that verifies
// pays for the library). Only its headers are needed at build time.
#pragma once

#include <rnp/rnp.h>
#include <rnp/rnp_err.h>

#include "util/error.h"

namespace jev::util {

struct LibRnp {
  decltype(&::rnp_ffi_create) ffi_create;
  decltype(&::rnp_ffi_destroy) ffi_destroy;
  decltype(&::rnp_input_from_path) input_from_path;
  decltype(&::rnp_input_destroy) input_destroy;
  decltype(&::rnp_load_keys) load_keys;
  decltype(&::rnp_get_secret_key_count) secret_key_count;
  decltype(&::rnp_identifier_iterator_create) iterator_create;
  decltype(&::rnp_identifier_iterator_next) iterator_next;
  decltype(&::rnp_identifier_iterator_destroy) iterator_destroy;
  decltype(&::rnp_locate_key) locate_key;
  decltype(&::rnp_key_is_primary) key_is_primary;
  decltype(&::rnp_key_handle_destroy) key_destroy;
  decltype(&::rnp_op_verify_detached_create) verify_detached_create;
  decltype(&::rnp_op_verify_execute) verify_execute;
  decltype(&::rnp_op_verify_get_signature_count) verify_signature_count;
  decltype(&::rnp_op_verify_get_signature_at) verify_signature_at;
  decltype(&::rnp_op_verify_signature_get_status) verify_signature_status;
  decltype(&::rnp_op_verify_destroy) verify_destroy;
  decltype(&::rnp_result_to_string) result_to_string;
};

// The functions, or why the library or one of them could not be loaded;
// loaded once per process.
Result<const LibRnp*> libRnp();

}  // namespace jev::util
