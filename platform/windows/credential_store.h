// The credential store on Windows Credential Manager: one generic credential per target.
// Failures are the thread's last-error value of the failed call (1168 when absent).
#pragma once

#include "platform/credential_store.h"

namespace ombrel::platform {

class WindowsCredentialStore : public CredentialStore {
 public:
  std::expected<std::vector<std::uint8_t>, std::uint32_t> read(const std::string& target) override;
  std::expected<void, std::uint32_t> write(const CredentialRecord& record) override;
  std::expected<void, std::uint32_t> remove(const std::string& target) override;
};

}  // namespace ombrel::platform
