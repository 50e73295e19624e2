// The libsodium functions the signature check uses. Windows links the library; Linux loads it
// at the first check or package hash, so that a start that never meets an update does not map
// it (start-up time, and pages, for nothing).
#pragma once

#include <sodium.h>

#include <expected>
#include <string>

namespace ombrel::platform {

struct SodiumLibrary {
  decltype(&::crypto_generichash_init) generichash_init;
  decltype(&::crypto_generichash_update) generichash_update;
  decltype(&::crypto_generichash_final) generichash_final;
  decltype(&::crypto_generichash) generichash;
  decltype(&::crypto_sign_verify_detached) sign_verify_detached;
};

// Loaded and initialised once (any thread); the error says why it cannot be.
std::expected<const SodiumLibrary*, std::string> sodium_library();

}  // namespace ombrel::platform
