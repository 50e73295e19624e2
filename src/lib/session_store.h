// The page's session token, kept as one generic credential in the OS credential store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/credential_store.h"

namespace ombrel::app {

enum class StoreErrorKind {
  NotFound,
  StorageUnavailable,  // code: the OS error
  StorageFailure,      // code: the OS error
  UndecodableData,     // blob_size: length of the offending data (its bytes are not kept)
  AttributeTooLong,    // attribute, limit
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::StorageFailure;
  std::uint32_t code = 0;
  std::string attribute;
  std::size_t limit = 0;
  std::size_t blob_size = 0;

  // The text the page sees.
  std::string text() const;

  static StoreError from_code(std::uint32_t code);
  static StoreError too_long(std::string attribute, std::size_t limit);
  static StoreError undecodable(std::size_t blob_size);
};

// "Windows ERROR_..." for the few codes the store knows by name, else "Windows error code N".
std::string windows_code_text(std::uint32_t code);

// Holds a credential record's text fields against the Credential Manager's maxima (UTF-8 bytes).
std::expected<void, StoreError> check_attributes(const platform::CredentialRecord& record);

class SessionStore {
 public:
  static constexpr std::string_view kService = "app.ombrel.desktop";
  static constexpr std::string_view kAccount = "session";
  // Blob limit in bytes; a token may have half as many UTF-16 code units.
  static constexpr std::size_t kMaxBlobBytes = 2560;

  explicit SessionStore(std::shared_ptr<platform::CredentialStore> os);

  // "session.app.ombrel.desktop"
  static std::string target();
  // Names the store code and its version; never read back.
  static std::string comment();

  std::expected<std::string, StoreError> get();
  // Replaces the entry in one OS call; a failure leaves the old entry as it was.
  std::expected<void, StoreError> set(std::string_view token);
  std::expected<void, StoreError> clear();

 private:
  std::shared_ptr<platform::CredentialStore> os_;
};

}  // namespace ombrel::app
