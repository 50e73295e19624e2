// The read-only application context: everything built into the program, materialised once
// at start-up and shared by reference afterwards.
#pragma once

#include <string>

#include "base/semver.h"
#include "config/app_config.h"
#include "config/command_grants.h"
#include "config/image_data.h"

namespace ombrel::config {

struct PackageInfo {
  std::string name;
  base::SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

PackageInfo make_package_info();

struct AppContext {
  AppConfig config;
  PackageInfo package;
  RgbaImage default_window_icon;  // 16 x 16: windows and the setup tray icon
  RgbaImage tray_image;           // 512 x 512: the configuration-declared tray icon
  PermissionData permissions;
};

// Builds the whole context from constant data. Cannot fail; call it once, on the thread
// start-up dedicates to it, before anything reads the configuration.
AppContext build_app_context();

}  // namespace ombrel::config
