// The version a package says it is, read from the package itself: a Debian package's control
// file, an executable's version record, a Windows Installer package's ProductVersion, or the
// installer inside a zip archive that the updater would run.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ombrel::release {

// Limits on what one package may make us read into memory.
struct ReadLimits {
  std::uint64_t max_member_bytes = 64ull << 20;  // a control archive or control file
  std::uint64_t max_archive_bytes = 4ull << 30;  // everything a zip expands into
  std::uint64_t max_archive_entries = 4096;
};

// The package's form by its first bytes ("deb", "exe", "msi", "zip"), or empty.
std::string_view package_form_name(std::span<const std::uint8_t> bytes);

// The version text of any of the four forms. Fails with a text naming the form and what was
// missing or malformed.
std::expected<std::string, std::string> read_package_version(std::span<const std::uint8_t> bytes,
                                                             const ReadLimits& limits = {});

// The pieces, one per form.
std::expected<std::string, std::string> deb_version(std::span<const std::uint8_t> bytes,
                                                    const ReadLimits& limits = {});
std::expected<std::string, std::string> pe_version(std::span<const std::uint8_t> bytes);
std::expected<std::string, std::string> msi_version(std::span<const std::uint8_t> bytes);
std::expected<std::string, std::string> zip_version(std::span<const std::uint8_t> bytes,
                                                    const ReadLimits& limits = {});

// The "Version" field of a control file's first paragraph (field names ignore ASCII case).
std::expected<std::string, std::string> control_field_version(std::string_view control);

// Whether `package_version` names `wanted` as the updater compares versions: leading "v"
// removed, all five parts equal (build metadata too); texts that are no version must be equal.
bool same_version(std::string_view package_version, std::string_view wanted);

}  // namespace ombrel::release
