/*
 * Initialises libsodium once per process and hands out one static table of its hashing and
 * signature functions, or an error.
 */
#include "platform/sodium_library.h"

namespace ombrel::platform {

std::expected<const SodiumLibrary*, std::string> sodium_library() {
  // sodium_init returns 1 when the library was already initialised, so only negative values are
  // failures.
  static const bool ready = sodium_init() >= 0;
  static const SodiumLibrary sodium{
      .generichash_init = &::crypto_generichash_init,
      .generichash_update = &::crypto_generichash_update,
      .generichash_final = &::crypto_generichash_final,
      .generichash = &::crypto_generichash,
      .sign_verify_detached = &::crypto_sign_verify_detached,
  };
  if (!ready) return std::unexpected("the signature library could not be initialised");
  return &sodium;
}

}  // namespace ombrel::platform
