#include "config/package_kind.h"

namespace ombrel::config {

std::optional<BundleKind> bundle_kind_from_marker(std::string_view marker) {
  if (marker.size() != kMarkerLength || !marker.starts_with(kMarkerPrefix)) return std::nullopt;
  const std::string_view kind = marker.substr(kMarkerPrefix.size());
  if (kind == "DEB") return BundleKind::Deb;
  if (kind == "RPM") return BundleKind::Rpm;
  if (kind == "APP") return BundleKind::AppImage;
  if (kind == "MSI") return BundleKind::Msi;
  if (kind == "NSS") return BundleKind::Nsis;
  return std::nullopt;
}

std::string_view installer_kind_name(BundleKind kind) {
  switch (kind) {
    case BundleKind::Deb:
      return "deb";
    case BundleKind::Rpm:
      return "rpm";
    case BundleKind::AppImage:
      return "appimage";
    case BundleKind::Msi:
      return "msi";
    case BundleKind::Nsis:
      return "nsis";
  }
  return "unknown";
}

std::optional<BundleKind> package_kind() {
  static const std::optional<BundleKind> kind = bundle_kind_from_marker(packaging_marker());
  return kind;
}

}  // namespace ombrel::config
