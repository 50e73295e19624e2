// Unpacking a verified zip archive into the update folder, safely: every name is checked and
// the whole is bounded before a byte is written.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace ombrel::services::updater {

inline constexpr char kInvalidArchive[] = "invalid update archive";

// Bounds on what an update archive may expand into.
struct ArchiveLimits {
  std::uint64_t max_entries = 4096;
  std::uint64_t max_bytes = 1ull << 30;  // all entries together, expanded
};
inline constexpr char kArchiveTooLarge[] = "the update archive is too large";

// Extracts the whole archive into `directory` (fresh and empty). An entry name with a root, a
// drive letter or ':' or a ".." part anywhere, a part Windows would trim (trailing dots or
// spaces), a symbolic link, or a name given twice (ignoring ASCII case) fails the whole archive
// with "invalid update archive" before anything is written; more entries or expanded bytes
// than `limits` fail it with kArchiveTooLarge. Nothing is written outside `directory`, and a
// failure part way removes what was written.
std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& directory,
                                             const ArchiveLimits& limits = {});

}  // namespace ombrel::services::updater
