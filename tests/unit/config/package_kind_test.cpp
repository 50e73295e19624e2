/*
 * Checks how a packaging marker string maps to a bundle kind and that the build's own marker goes
 * through the same mapping. The whole string must match: a fourth letter, a single underscore or a
 * changed first letter gives nullopt, as UNK does.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "config/package_kind.h"

namespace {

using namespace ombrel::config;

TEST(PackageKind, PackagingMarker) {
  const std::pair<std::string, std::optional<BundleKind>> cases[] = {
      {"OMBREL_PACKAGE_KIND_IS__DEB", BundleKind::Deb},
      {"OMBREL_PACKAGE_KIND_IS__RPM", BundleKind::Rpm},
      {"OMBREL_PACKAGE_KIND_IS__APP", BundleKind::AppImage},
      {"OMBREL_PACKAGE_KIND_IS__MSI", BundleKind::Msi},
      {"OMBREL_PACKAGE_KIND_IS__NSS", BundleKind::Nsis},
      {"OMBREL_PACKAGE_KIND_IS__UNK", std::nullopt},
      {"OMBREL_PACKAGE_KIND_IS__NSSX", std::nullopt},
      {"OMBREL_PACKAGE_KIND_IS_NSS", std::nullopt},
      {"XMBREL_PACKAGE_KIND_IS__NSS", std::nullopt},
  };
  for (const auto& [marker, kind] : cases)
    EXPECT_EQ(bundle_kind_from_marker(marker), kind) << marker;
  // 24 characters through the double underscore plus a three-letter kind make 27.
  EXPECT_EQ(packaging_marker().size(), 27u);
  EXPECT_TRUE(packaging_marker().starts_with(kMarkerPrefix));
  EXPECT_EQ(installer_kind_name(BundleKind::Nsis), "nsis");
  EXPECT_EQ(installer_kind_name(BundleKind::AppImage), "appimage");
}

TEST(PackageKind, ReadFromTheMarker) {
  EXPECT_EQ(package_kind(), bundle_kind_from_marker(packaging_marker()));
}

}  // namespace
