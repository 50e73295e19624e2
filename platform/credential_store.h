// One generic credential in the OS credential store. Failures are Windows error codes
// (1168 not found, 1312 no service / locked); the backend only moves bytes.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace ombrel::platform {

struct CredentialRecord {
  std::string target;   // e.g. "session.app.ombrel.desktop"
  std::string user;     // e.g. "session"
  std::string comment;  // never read back
  std::string alias;    // present, may be empty
  std::span<const std::uint8_t> blob;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The stored blob; the caller zeroes it when done.
  virtual std::expected<std::vector<std::uint8_t>, std::uint32_t> read(
      const std::string& target) = 0;
  // Creates or replaces the credential with this target in one operation.
  virtual std::expected<void, std::uint32_t> write(const CredentialRecord& record) = 0;
  virtual std::expected<void, std::uint32_t> remove(const std::string& target) = 0;
  // Makes the calls in flight on other threads give up soon with an error (1312). Any thread;
  // a store whose calls cannot be interrupted does nothing.
  virtual void cancel() {}
};

}  // namespace ombrel::platform
