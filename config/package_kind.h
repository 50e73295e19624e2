// How this program was packaged: the installer kind its packaging marker names. The marker is
// a same-length text in the program's data that packaging rewrites, so the kind is this
// copy's own, not the build's.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ombrel::config {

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

// This program's kind, read from its marker on the first call; none when it was never packaged.
std::optional<BundleKind> package_kind();

}  // namespace ombrel::config
