// What the update request is filled in with: the installer kind from the packaging marker,
// the URL template variables and the platform keys a manifest is searched for.
#pragma once

#include <expected>
#include <optional>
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

}  // namespace ombrel::services::updater
