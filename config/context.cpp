#include "config/context.h"

#include "ombrel/version.h"

namespace ombrel::config {

PackageInfo make_package_info() {
  PackageInfo info;
  info.name = kProductName;
  // A constant that always parses; a zero version would only show a broken build setting.
  info.version = base::parse_semver(version::kText).value_or(base::SemVer{});
  info.description = "Ombrel desktop (Windows / macOS)";
  info.package_name = "ombrel-desktop";
  return info;
}

AppContext build_app_context() {
  AppContext context;
  context.config = app_config();
  context.package = make_package_info();
  context.default_window_icon = RgbaImage::from(kDefaultWindowIconData);
  context.tray_image = RgbaImage::from(kTrayImageData);
  context.permissions = make_permission_data();
  return context;
}

}  // namespace ombrel::config
