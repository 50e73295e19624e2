// The permission data: the program's own permission manifest, its one capability and the
// grant table computed from them and from the services' default sets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/gate.h"

namespace ombrel::config {

struct PermissionScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Permission {
  std::string identifier;
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<PermissionScope> scope;
  std::optional<std::vector<std::string>> platforms;  // all platforms when absent
  std::optional<std::string> description;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  bool local = false;
  std::vector<std::string> remote_urls;  // URL Pattern constructor strings
  std::vector<std::string> permissions;  // granted permission references
};

struct PermissionData {
  std::vector<Permission> manifest;
  Capability capability;
  GrantTable grants;
  GrantTable denies;
};

// The program's own four permissions, for its own page commands.
std::vector<Permission> permission_manifest();
// Capability `main`: the window `main`, local pages and pages of the web application host.
Capability main_capability();
// Command key -> entries, for every command the capability grants. Remote entries carry the
// capability's parsed URL pattern; one that does not parse is left without a pattern and
// then admits nothing.
GrantTable grant_table(const Capability& capability);
// A service's commands the capability grants but this program does not offer to pages:
// each of them answers that it is not available.
struct CommandSet {
  std::string_view service;
  std::vector<std::string_view> commands;
};
std::vector<CommandSet> granted_not_offered();
// All of the above, built once with the application context.
PermissionData make_permission_data();

}  // namespace ombrel::config
