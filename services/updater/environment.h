// What the update request is filled in with: the installer kind from the packaging marker,
// the URL template variables and the platform keys a manifest is searched for.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"

namespace ombrel::services::updater {

enum class BundleKind { Deb, Rpm, AppImage, Msi, Nsis };

// The packaging marker: 27 characters, the shared 24-character prefix and a 3-letter kind.
inline constexpr std::size_t kMarkerLength = 27;
inline constexpr std::string_view kMarkerPrefix = "OMBREL_PACKAGE_KIND_IS__";
// The marker built into this program (set by the OMBREL_BUNDLE_KIND build setting).
std::string_view packaging_marker();

// The kind a marker names; none for any other text or length.
std::optional<BundleKind> bundle_kind_from_marker(std::string_view marker);
// "deb", "rpm", "appimage", "msi", "nsis".
std::string_view installer_kind_name(BundleKind kind);

// The version with control characters, '+' and non-ASCII bytes percent-encoded.
std::string encode_version(std::string_view version);

struct TemplateValues {
  std::string current_version;  // not yet encoded
  std::string target;
  std::string arch;
  std::optional<BundleKind> bundle;
};

// The endpoint written out, its encoded and then plain template variables replaced, parsed
// again. Fails with the URL reader's error.
std::expected<base::Url, std::string> fill_endpoint(const base::Url& endpoint,
                                                    const TemplateValues& values);

// Keys tried in "platforms" without a target: os-arch-kind (when there is a kind), os-arch.
std::vector<std::string> platform_key_candidates(std::string_view os, std::string_view arch,
                                                 std::optional<BundleKind> bundle);

// The systems and architectures the program is built for, as the update request names them.
inline constexpr char kOsWindows[] = "windows";
inline constexpr char kOsLinux[] = "linux";
inline constexpr char kArchX86_64[] = "x86_64";
inline constexpr char kArchAarch64[] = "aarch64";
inline constexpr char kArchX86[] = "x86";
inline constexpr char kArchArm[] = "arm";
inline constexpr std::string_view kOsNames[] = {kOsWindows, kOsLinux};
inline constexpr std::string_view kArchNames[] = {kArchX86_64, kArchAarch64, kArchX86, kArchArm};

// The installer kinds a program for `os` is packaged as (its packaging marker's kinds).
std::span<const BundleKind> bundle_kinds_on(std::string_view os);

// Every key platform_key_candidates gives for a known system, architecture and kind (or no
// kind): the keys a manifest entry can be found by without a target.
std::vector<std::string> known_platform_keys();

}  // namespace ombrel::services::updater
