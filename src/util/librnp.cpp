/*
 * Builds the LibRnp table of librnp function pointers the same way the archive table is built:
 * loadOnce with loadFunctions, each symbol name paired by hand with the struct field that receives
 * it. As with the archive list, each string must name the very function whose type its field
 * declares. Adding a call means adding both a field and an entry here.
 */
#include "util/librnp.h"

#include "util/dynlib.h"

namespace jev::util {

Result<const LibRnp*> libRnp() {
  return loadOnce<LibRnp>([](LibRnp& r) {
    // Several fields drop the symbol's "rnp_" prefix or shorten it (rnp_key_handle_destroy goes
    // into key_destroy), so match them by the pair, not by name.
    return loadFunctions("librnp.so.0", {{"rnp_ffi_create", r.ffi_create},
                                         {"rnp_ffi_destroy", r.ffi_destroy},
                                         {"rnp_input_from_path", r.input_from_path},
                                         {"rnp_input_destroy", r.input_destroy},
                                         {"rnp_load_keys", r.load_keys},
                                         {"rnp_get_secret_key_count", r.secret_key_count},
                                         {"rnp_identifier_iterator_create", r.iterator_create},
                                         {"rnp_identifier_iterator_next", r.iterator_next},
                                         {"rnp_identifier_iterator_destroy", r.iterator_destroy},
                                         {"rnp_locate_key", r.locate_key},
                                         {"rnp_key_is_primary", r.key_is_primary},
                                         {"rnp_key_handle_destroy", r.key_destroy},
                                         {"rnp_op_verify_detached_create", r.verify_detached_create},
                                         {"rnp_op_verify_execute", r.verify_execute},
                                         {"rnp_op_verify_get_signature_count", r.verify_signature_count},
                                         {"rnp_op_verify_get_signature_at", r.verify_signature_at},
                                         {"rnp_op_verify_signature_get_status", r.verify_signature_status},
                                         {"rnp_op_verify_destroy", r.verify_destroy},
                                         {"rnp_result_to_string", r.result_to_string}});
  });
}

}  // namespace jev::util
