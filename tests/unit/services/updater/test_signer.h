// A minisign key made for one test run, signing as `minisign -S` does (the prehashed
// algorithm), so that a test can sign any bytes for any version.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "base/base64.h"

namespace ombrel::testing {

class TestSigner {
 public:
  TestSigner() {
    if (sodium_init() < 0) std::abort();
    crypto_sign_keypair(public_key_.data(), secret_key_.data());
    randombytes_buf(key_id_.data(), key_id_.size());
  }

  // Base64 of the public key file, as the settings carry it.
  std::string pubkey() const {
    std::vector<std::uint8_t> line = {'E', 'd'};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), public_key_.begin(), public_key_.end());
    return encode("untrusted comment: minisign public key\n" + base::base64_encode(line) + "\n");
  }

  // Base64 of the signature file over `data` with this trusted comment.
  std::string sign(std::span<const std::uint8_t> data, const std::string& trusted_comment) const {
    std::array<std::uint8_t, 64> hash{};
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    std::array<std::uint8_t, 64> signature{};
    crypto_sign_detached(signature.data(), nullptr, hash.data(), hash.size(), secret_key_.data());
    std::vector<std::uint8_t> line = {'E', 'D'};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), signature.begin(), signature.end());
    std::vector<std::uint8_t> global(signature.begin(), signature.end());
    global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
    std::array<std::uint8_t, 64> global_signature{};
    crypto_sign_detached(global_signature.data(), nullptr, global.data(), global.size(),
                         secret_key_.data());
    return encode("untrusted comment: signature\n" + base::base64_encode(line) +
                  "\ntrusted comment: " + trusted_comment + "\n" +
                  base::base64_encode(global_signature) + "\n");
  }

  // Signed for `version`, as the release tool writes the trusted comment.
  std::string sign_version(std::span<const std::uint8_t> data, const std::string& version) const {
    return sign(data, "timestamp:1700000000\tfile:ombrel-desktop.deb\tversion:" + version);
  }

 private:
  static std::string encode(const std::string& text) {
    return base::base64_encode(std::vector<std::uint8_t>(text.begin(), text.end()));
  }

  std::array<std::uint8_t, 32> public_key_{};
  std::array<std::uint8_t, 64> secret_key_{};
  std::array<std::uint8_t, 8> key_id_{};
};

}  // namespace ombrel::testing
