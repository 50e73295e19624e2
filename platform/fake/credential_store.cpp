/*
 * Keeps credentials in a map and logs each read, write and remove before deciding its result, so
 * failed calls show up in calls too. A forced error is returned before the map is touched; put_raw
 * and find bypass both the log and the forced errors.
 */
#include "platform/fake/credential_store.h"

namespace ombrel::platform {

namespace {
constexpr std::uint32_t kNotFound = 1168;
}

std::expected<std::vector<std::uint8_t>, std::uint32_t> FakeCredentialStore::read(
    const std::string& target) {
  calls.push_back({Op::Read, target});
  if (read_error) return std::unexpected(*read_error);
  auto it = entries.find(target);
  if (it == entries.end()) return std::unexpected(kNotFound);
  // A copy, so the caller can zero its bytes without changing the entry.
  return it->second.blob;
}

std::expected<void, std::uint32_t> FakeCredentialStore::write(const CredentialRecord& record) {
  calls.push_back({Op::Write, record.target});
  if (write_error) return std::unexpected(*write_error);
  // Copies the borrowed blob and replaces an old entry whole.
  entries[record.target] = Entry{record.user, record.comment, record.alias,
                                 std::vector<std::uint8_t>(record.blob.begin(), record.blob.end())};
  return {};
}

std::expected<void, std::uint32_t> FakeCredentialStore::remove(const std::string& target) {
  calls.push_back({Op::Remove, target});
  if (remove_error) return std::unexpected(*remove_error);
  if (entries.erase(target) == 0) return std::unexpected(kNotFound);
  return {};
}

void FakeCredentialStore::put_raw(const std::string& target, std::vector<std::uint8_t> blob) {
  entries[target] = Entry{"", "", "", std::move(blob)};
}

const FakeCredentialStore::Entry* FakeCredentialStore::find(const std::string& target) const {
  // The pointer holds until that entry is removed; adding others does not move it.
  auto it = entries.find(target);
  return it == entries.end() ? nullptr : &it->second;
}

}  // namespace ombrel::platform
