/*
 * Loads libsodium on the first call and hands every caller the same table of function pointers, or
 * the same error text: a failed first attempt is not retried.
 */
#include "platform/sodium_library.h"

#include <mutex>

#include "platform/linux/shared_library.h"

namespace ombrel::platform {

std::expected<const SodiumLibrary*, std::string> sodium_library() {
  static std::once_flag once;
  static SodiumLibrary sodium;
  static std::string failure;
  std::call_once(once, [] {
    // The pointers outlive this local because the library is never closed.
    SharedLibrary library("libsodium.so.23", "the signature library could not be initialised");
    decltype(&::sodium_init) init = nullptr;
    library.load(init, "sodium_init");
    library.load(sodium.generichash_init, "crypto_generichash_init");
    library.load(sodium.generichash_update, "crypto_generichash_update");
    library.load(sodium.generichash_final, "crypto_generichash_final");
    library.load(sodium.generichash, "crypto_generichash");
    library.load(sodium.sign_verify_detached, "crypto_sign_verify_detached");
    // When this is not empty, init may be null, so it is tested before the call; sodium_init's 1,
    // already initialised, counts as success.
    failure = library.failure();
    // Picks the fastest code for this processor before the first hash.
    if (failure.empty() && init() < 0) failure = "the signature library could not be initialised";
  });
  if (!failure.empty()) return std::unexpected(failure);
  return &sodium;
}

}  // namespace ombrel::platform
