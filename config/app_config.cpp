/*
 * Builds the configuration record in code, mostly from build-time constants, and hands out one
 * shared copy. make_app_config fills a fresh AppConfig and takes its policy from content_policy,
 * whose small helpers turn host constants into source expressions. Fields it does not set keep the
 * defaults of their structs. app_config runs it once and keeps the result.
 */
#include "config/app_config.h"

#include <initializer_list>

#include "config/web_app.h"
#include "ombrel/build_settings.h"
#include "ombrel/version.h"

namespace ombrel::config {

namespace {

using namespace ombrel::settings;

// One argument may hold several sources already separated by spaces, such as "'self' data: blob:";
// it is copied as it stands.
std::string join(std::initializer_list<std::string> sources) {
  std::string out;
  for (const auto& s : sources) {
    if (!out.empty()) out += ' ';
    out += s;
  }
  return out;
}

std::string https(std::string_view host) { return "https://" + std::string(host); }
std::string every_subdomain(std::string_view scheme, std::string_view domain) {
  return std::string(scheme) + "://*." + std::string(domain);
}

// base-uri and form-action do not fall back to default-src, so leaving either out would lift that
// restriction altogether.
PolicyDirectives content_policy() {
  const std::string challenge = https(kChallengeHost);
  return {
      {"base-uri", "'self'"},
      {"connect-src",
       join({"'self'", challenge, every_subdomain("https", kBackendDomain),
             every_subdomain("wss", kBackendDomain), every_subdomain("https", kMediaDomain),
             every_subdomain("wss", kMediaDomain), https(kGeocoderHost), https(kPhotonHost),
             https(kOverpassHost), https(kOverpass2Host), https(kMapsHost)})},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'self'"},
      {"frame-src", join({"'self'", challenge})},
      {"img-src",
       join({"'self' data: blob:", every_subdomain("https", kBackendDomain), https(kTileHost)})},
      {"media-src", join({"'self' blob:", every_subdomain("https", kBackendDomain)})},
      {"object-src", "'none'"},
      {"script-src", join({"'self'", challenge})},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

}  // namespace

// Returns a copy of the settings. An empty optional means the service has no entry, which differs
// from an entry holding an empty object.
std::optional<nlohmann::json> AppConfig::service_settings(std::string_view service) const {
  const auto it = services.find(service);
  if (it == services.end()) return std::nullopt;
  return it->second;
}

AppConfig make_app_config() {
  AppConfig c;
  c.product_name = kProductName;
  c.version = version::kText;
  c.identifier = kIdentifier;

  c.security.content_policy = content_policy();
  c.security.freeze_prototype = true;
  c.security.disable_policy_modification = false;
  c.security.bridge_pattern = BridgePattern::Direct;
  // The same constant is the identifier that main_capability gives its capability, so the two
  // names agree.
  c.security.capabilities = {kMainWindowLabel};

  c.app.tray_icon = TrayIconConfig{
      .id = "main",
      .image_path = "icons/icon.png",
      .image_is_template = false,
      .menu_on_left_click = true,
      .show_menu_on_left_click = true,
      .title = std::nullopt,
      .tooltip = kProductName,
  };

  c.build.front_end = {FrontEnd::Kind::Directory, "../offline"};

  c.packaging.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.png", "icons/icon.ico"};

  // The explicit json::array keeps the one-element list an array instead of leaving the braces to
  // the library's initializer-list rules.
  c.services.emplace("deep-link",
                     nlohmann::json{{"desktop", {{"schemes", nlohmann::json::array({"ombrel"})}}}});
  // The doubled braces are plain text here: the endpoint is stored with its placeholders unfilled.
  c.services.emplace(
      "updater",
      nlohmann::json{{"endpoints",
                      nlohmann::json::array({https(web_app_host()) +
                                             "/desktop/{{target}}/{{arch}}/{{current_version}}"})},
                     {"pubkey", kUpdaterPubkey}});
  return c;
}

const AppConfig& app_config() {
  static const AppConfig record = make_app_config();
  return record;
}

}  // namespace ombrel::config
