// Writing minisign key pairs and signatures: the secret key encrypted with a password the way
// minisign does it (scrypt stream, BLAKE2b checksum), prehashed signatures with a trusted
// comment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::release {

struct KeyPair {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
  std::array<std::uint8_t, 64> secret_key{};  // libsodium's form: seed, then public key
  ~KeyPair();
};

// Cost of the key derivation: minisign's own (1 GiB of memory), or a light one for tests.
enum class KdfCost { Sensitive, Interactive };

std::expected<KeyPair, std::string> generate_key_pair();

// The public key file's text.
std::string public_key_file(const KeyPair& keys);
// The secret key file's text, encrypted with `password` (not empty).
std::expected<std::string, std::string> secret_key_file(const KeyPair& keys,
                                                        std::string_view password, KdfCost cost);
// Reads a secret key file; `password` is ignored for an unencrypted key.
std::expected<KeyPair, std::string> read_secret_key(std::string_view text,
                                                    std::string_view password);

// A prehashed signature file of `data` whose trusted comment is `trusted_comment`.
std::expected<std::string, std::string> sign_prehashed(std::span<const std::uint8_t> data,
                                                       const KeyPair& keys,
                                                       std::string_view trusted_comment);

}  // namespace ombrel::release
