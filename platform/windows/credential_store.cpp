#include "platform/windows/credential_store.h"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <string>

#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

// Strict UTF-8 to UTF-16 for the record's text fields (never the secret).
std::expected<std::wstring, std::uint32_t> widen(const std::string& text) {
  auto wide = win::widen_strict(text);
  if (!wide) return std::unexpected(static_cast<std::uint32_t>(ERROR_INVALID_PARAMETER));
  return std::move(*wide);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::uint32_t> WindowsCredentialStore::read(
    const std::string& target) {
  auto name = widen(target);
  if (!name) return std::unexpected(name.error());
  PCREDENTIALW credential = nullptr;
  if (!CredReadW(name->c_str(), CRED_TYPE_GENERIC, 0, &credential)) {
    return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
  }
  // The copy must come before the wipe and CredFree, which end the life of the system's buffer.
  std::vector<std::uint8_t> blob(credential->CredentialBlob,
                                 credential->CredentialBlob + credential->CredentialBlobSize);
  // The system's copy goes back zeroed.
  if (credential->CredentialBlobSize > 0) {
    SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
  }
  CredFree(credential);
  return blob;
}

std::expected<void, std::uint32_t> WindowsCredentialStore::write(const CredentialRecord& record) {
  auto target = widen(record.target);
  auto user = widen(record.user);
  auto comment = widen(record.comment);
  auto alias = widen(record.alias);
  // The record below only borrows these strings' buffers, so they must outlive CredWriteW.
  for (auto* field : {&target, &user, &comment, &alias}) {
    if (!*field) return std::unexpected((*field).error());
  }
  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target->data();
  credential.Comment = comment->data();
  credential.LastWritten = FILETIME{0, 0};
  credential.CredentialBlobSize = static_cast<DWORD>(record.blob.size());
  credential.CredentialBlob = const_cast<LPBYTE>(record.blob.data());
  credential.Persist = CRED_PERSIST_ENTERPRISE;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = alias->data();  // present and empty, not absent
  credential.UserName = user->data();
  // With flags 0, an existing credential of the same target and type is replaced, secret included.
  if (!CredWriteW(&credential, 0)) {
    return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
  }
  return {};
}

std::expected<void, std::uint32_t> WindowsCredentialStore::remove(const std::string& target) {
  auto name = widen(target);
  if (!name) return std::unexpected(name.error());
  // Deleting a target that does not exist is reported as ERROR_NOT_FOUND, not as success.
  if (!CredDeleteW(name->c_str(), CRED_TYPE_GENERIC, 0)) {
    return std::unexpected(static_cast<std::uint32_t>(GetLastError()));
  }
  return {};
}

}  // namespace ombrel::platform
