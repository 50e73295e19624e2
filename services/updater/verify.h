// Minisign signatures of update packages: key and signature text, both algorithms (the file
// itself, or its BLAKE2b-512 hash), the global signature over the trusted comment, and the
// version the signature was made for.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace ombrel::services::updater {

// The tool that signs releases, as named in the signature-decoding message.
inline constexpr char kReleaseToolName[] = "Ombrel release tool (ombrel-release)";

inline constexpr char kInvalidEncoding[] = "Invalid encoding in minisign data";
inline constexpr char kUnexpectedAlgorithm[] = "Unexpected signature algorithm";
inline constexpr char kOtherKey[] =
    "The signature was created with a different key than the one provided";
inline constexpr char kUnsupportedAlgorithm[] =
    "This signature algorithm is not supported by this implementation";
inline constexpr char kVerificationFailed[] = "The signature verification failed";
inline constexpr char kVersionRequired[] =
    "The update signature does not specify the version it was signed for, which "
    "`requireSignedVersion` requires. Re-sign and re-publish this release, or disable "
    "`requireSignedVersion`.";

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": signs the BLAKE2b-512 hash of the file
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The text of a public key file: an untrusted comment line, then the key line.
std::expected<MinisignKey, std::string> parse_minisign_key(std::string_view text);
// The text of a signature file: untrusted comment, signature, trusted comment, global
// signature.
std::expected<MinisignSignature, std::string> parse_minisign_signature(std::string_view text);

// The base64 setting or manifest text, decoded and checked to be UTF-8.
std::expected<std::string, std::string> decode_minisign_text(std::string_view base64);

using PackageDigest = std::array<std::uint8_t, 64>;

// The BLAKE2b-512 hash a prehashed signature signs, taken as the bytes arrive so that the
// check after a download only has the signature itself left to do.
class PackageHasher {
 public:
  PackageHasher();
  ~PackageHasher();
  PackageHasher(const PackageHasher&) = delete;
  PackageHasher& operator=(const PackageHasher&) = delete;
  void update(std::span<const std::uint8_t> chunk);
  // The hash of every byte given, and how many there were.
  PackageDigest finish();
  std::uint64_t length() const { return length_; }

 private:
  struct State;
  std::unique_ptr<State> state_;
  std::uint64_t length_ = 0;
};

// A PackageHasher on a thread of its own, trailing the download as it writes into a block that
// does not move: the hash is done when the last bytes are, instead of adding its time to the
// transfer's. Without a thread it hashes on the writer's.
class TrailingHasher {
 public:
  TrailingHasher();
  ~TrailingHasher();
  TrailingHasher(const TrailingHasher&) = delete;
  TrailingHasher& operator=(const TrailingHasher&) = delete;
  // The writer: bytes [0, size) at `data` are written and stay where they are until stop().
  void written(const std::uint8_t* data, std::size_t size);
  // Waits until every byte written is hashed and ends the thread; the block may then move or go.
  void stop();
  // Ends the thread without hashing the rest (the download failed or was cancelled); the hash
  // is then of no use.
  void abandon();
  // After stop(): the hash so far, for the rest to be added on the writer's thread.
  PackageHasher& hasher() { return hasher_; }

 private:
  void run();
  void end(bool abandon);

  PackageHasher hasher_;
  std::mutex mutex_;
  std::condition_variable wake_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t hashed_ = 0;  // by the caller's thread when there is no hashing thread
  bool stopping_ = false;
  bool abandoned_ = false;
  std::thread thread_;
};

// Checks `data` against the signature by the minisign rules. `data_hash`, when given, is the
// BLAKE2b-512 hash of all of `data` (used only by a prehashed signature).
std::expected<void, std::string> verify_minisign(std::span<const std::uint8_t> data,
                                                 const MinisignKey& key,
                                                 const MinisignSignature& signature,
                                                 const PackageDigest* data_hash = nullptr);

// The text after "version:" of the first tab-separated part that begins with it.
std::optional<std::string> signed_version(std::string_view trusted_comment);

// The whole check of a downloaded package: key and signature (base64 texts), the signature
// over `data`, then the signed version against `announced_version`.
std::expected<void, std::string> verify_package(std::span<const std::uint8_t> data,
                                                std::string_view signature_base64,
                                                std::string_view pubkey_base64,
                                                std::string_view announced_version,
                                                bool require_signed_version,
                                                const PackageDigest* data_hash = nullptr);

}  // namespace ombrel::services::updater
