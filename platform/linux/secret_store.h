// The credential store on the freedesktop Secret Service (libsecret), one item per target.
// Failures come back as the Windows codes the core understands:
//   1168  no item for the target (read, remove);
//   1312  no Secret Service on the session bus, no session bus, or the item or collection is
//         locked and cannot be unlocked without a prompt;
//   1359  any other failure of the service (ERROR_INTERNAL_ERROR).
#pragma once

#include <libsecret/secret.h>

#include <mutex>

#include "platform/credential_store.h"

namespace ombrel::platform {

// The schema of our items: found by their "target" attribute alone.
const SecretSchema& secret_store_schema();

// A lookup that finds nothing while our collection (the "default" alias) is locked answers
// 1312, not 1168: some services (KeePassXC) hide a locked collection's items from searches.
// Any thread; cancel() makes the calls in flight give up (an open unlock prompt is dismissed).
class SecretServiceStore : public CredentialStore {
 public:
  SecretServiceStore() = default;
  ~SecretServiceStore() override;
  SecretServiceStore(const SecretServiceStore&) = delete;
  SecretServiceStore& operator=(const SecretServiceStore&) = delete;

  std::expected<std::vector<std::uint8_t>, std::uint32_t> read(const std::string& target) override;
  std::expected<void, std::uint32_t> write(const CredentialRecord& record) override;
  std::expected<void, std::uint32_t> remove(const std::string& target) override;
  void cancel() override;

 private:
  // The calls' shared cancellable, a new reference; a cancel replaces it for later calls.
  GCancellable* cancellable();

  std::mutex mutex_;
  GCancellable* current_ = nullptr;
};

}  // namespace ombrel::platform
