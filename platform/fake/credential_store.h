// In-memory credential store for tests: records every call, fails on demand, and can hold
// entries "written by another tool" (any bytes, odd lengths included).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.h"

namespace ombrel::platform {

class FakeCredentialStore : public CredentialStore {
 public:
  enum class Op { Read, Write, Remove };

  struct Call {
    Op op;
    std::string target;
    bool operator==(const Call&) const = default;
  };

  // A stored credential with its blob owned.
  struct Entry {
    std::string user;
    std::string comment;
    std::string alias;
    std::vector<std::uint8_t> blob;
  };

  std::expected<std::vector<std::uint8_t>, std::uint32_t> read(const std::string& target) override;
  std::expected<void, std::uint32_t> write(const CredentialRecord& record) override;
  std::expected<void, std::uint32_t> remove(const std::string& target) override;

  // Places an entry as another program would, bypassing every check.
  void put_raw(const std::string& target, std::vector<std::uint8_t> blob);
  const Entry* find(const std::string& target) const;

  // When set, every call of that kind fails with the code and changes nothing.
  std::optional<std::uint32_t> read_error;
  std::optional<std::uint32_t> write_error;
  std::optional<std::uint32_t> remove_error;

  std::vector<Call> calls;
  std::map<std::string, Entry> entries;
};

}  // namespace ombrel::platform
