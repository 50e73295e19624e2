// The program's whole configuration, fixed at build time. Nothing reads a file, the
// registry or the environment in its place.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace ombrel::config {

inline constexpr char kProductName[] = "Ombrel";
inline constexpr char kIdentifier[] = "app.ombrel.desktop";
inline constexpr char kMainWindowLabel[] = "main";

// Directive name -> its sources as one text, separated by single spaces. A hash map on
// purpose: the order in which directives are written out is whatever it yields.
using PolicyDirectives = std::unordered_map<std::string, std::string>;
// A content policy is either one policy text or a directive map.
using ContentPolicy = std::variant<std::string, PolicyDirectives>;

enum class BridgePattern { Direct, Isolated };

struct AssetProtocolConfig {
  bool enabled = false;
  std::vector<std::string> allowed_paths;
};

struct SecurityConfig {
  std::optional<ContentPolicy> content_policy;
  std::optional<ContentPolicy> dev_content_policy;
  bool freeze_prototype = false;
  bool disable_policy_modification = false;
  AssetProtocolConfig asset_protocol;
  BridgePattern bridge_pattern = BridgePattern::Direct;
  std::vector<std::string> capabilities;
  // Header name -> value, added to every asset response when present.
  std::optional<std::vector<std::pair<std::string, std::string>>> extra_response_headers;
};

struct WindowDescription {
  std::string label;
  std::string title;
  std::string url;
};

struct TrayIconConfig {
  std::optional<std::string> id;
  std::string image_path;
  bool image_is_template = false;
  bool menu_on_left_click = false;
  // The one of the two left-click flags read when the icon is built.
  bool show_menu_on_left_click = false;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
};

struct AppSection {
  std::vector<WindowDescription> windows;
  std::optional<TrayIconConfig> tray_icon;
  bool global_api_object = false;
  bool macos_private_interfaces = false;
  bool desktop_environment_app_id = false;
};

struct FrontEnd {
  enum class Kind { Url, Directory } kind = Kind::Directory;
  std::string location;
};

struct BuildSection {
  FrontEnd front_end;
  std::optional<std::string> dev_url;
};

struct PackagingSection {
  std::vector<std::string> icons;
};

struct AppConfig {
  std::optional<std::string> product_name;
  std::optional<std::string> version;
  std::string identifier;
  std::optional<std::string> main_executable_name;

  SecurityConfig security;
  AppSection app;
  BuildSection build;
  PackagingSection packaging;

  // Service name -> settings. Only services named here get settings.
  std::map<std::string, nlohmann::json, std::less<>> services;

  // The settings for `service`, or nothing when it has none (it then uses its defaults).
  std::optional<nlohmann::json> service_settings(std::string_view service) const;
};

// The built-in record, with host names from the build settings.
AppConfig make_app_config();
// That record, built once on first use and read by everything after (thread-safe).
const AppConfig& app_config();

}  // namespace ombrel::config
