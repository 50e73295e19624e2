/*
 * Pins the values make_app_config() builds into the program, so a changed setting has to be
 * changed here as well. Each test reads its own configuration from the fixture and checks one
 * area: identity and switches, the tray entry, the content policy, or the settings handed to
 * services. Hosts, the version and the updater key come from the build constants, so those
 * expectations follow the build, while the literals must be edited by hand.
 */
#include "config/app_config.h"

#include <gtest/gtest.h>

#include <string>

#include "ombrel/build_settings.h"
#include "ombrel/version.h"

namespace ombrel::config {
namespace {

using namespace ombrel::settings;

class AppConfigTest : public ::testing::Test {
 protected:
  // GoogleTest creates a new fixture object for each test, so this initializer runs again every
  // time; const keeps a test from altering what it checks.
  const AppConfig config = make_app_config();
};

TEST_F(AppConfigTest, IdentityAndSwitches) {
  EXPECT_EQ(config.product_name, "Ombrel");
  EXPECT_EQ(config.version, ombrel::version::kText);
  EXPECT_EQ(config.identifier, "app.ombrel.desktop");
  EXPECT_FALSE(config.main_executable_name);

  const auto& s = config.security;
  EXPECT_FALSE(s.dev_content_policy);
  EXPECT_TRUE(s.freeze_prototype);
  EXPECT_FALSE(s.disable_policy_modification);
  EXPECT_FALSE(s.asset_protocol.enabled);
  EXPECT_TRUE(s.asset_protocol.allowed_paths.empty());
  EXPECT_EQ(s.bridge_pattern, BridgePattern::Direct);
  EXPECT_EQ(s.capabilities, std::vector<std::string>{"main"});
  EXPECT_FALSE(s.extra_response_headers);

  // No window exists until the setup step makes one.
  EXPECT_TRUE(config.app.windows.empty());
  EXPECT_FALSE(config.app.global_api_object);
  EXPECT_FALSE(config.app.macos_private_interfaces);
  EXPECT_FALSE(config.app.desktop_environment_app_id);

  EXPECT_EQ(config.build.front_end.kind, FrontEnd::Kind::Directory);
  EXPECT_EQ(config.build.front_end.location, "../offline");
  EXPECT_FALSE(config.build.dev_url);
  // Vector equality compares positions too, so reordering the icon paths fails just as a missing
  // one does.
  EXPECT_EQ(config.packaging.icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png",
                                      "icons/128x128@2x.png", "icons/icon.png", "icons/icon.ico"}));
}

TEST_F(AppConfigTest, TrayEntryHasTooltipButNoTitle) {
  // Fatal, because the entry is dereferenced on the next line.
  ASSERT_TRUE(config.app.tray_icon);
  const auto& tray = *config.app.tray_icon;
  EXPECT_EQ(tray.id, "main");
  EXPECT_EQ(tray.image_path, "icons/icon.png");
  EXPECT_FALSE(tray.image_is_template);
  EXPECT_TRUE(tray.menu_on_left_click);
  EXPECT_TRUE(tray.show_menu_on_left_click);
  EXPECT_FALSE(tray.title);
  // Compared with the product name instead of a literal, so the two have to be renamed together.
  EXPECT_EQ(tray.tooltip, config.product_name);
}

TEST_F(AppConfigTest, ContentPolicyDirectives) {
  const std::string challenge = std::string("https://") + kChallengeHost;
  // The scheme is left out because the same host part serves two of them: " https" + backend and "
  // wss" + backend give one https and one wss source.
  const std::string backend = std::string("://*.") + kBackendDomain;
  const std::string media = std::string("://*.") + kMediaDomain;
  const std::pair<std::string, std::string> expected[] = {
      {"base-uri", "'self'"},
      {"connect-src", "'self' " + challenge + " https" + backend + " wss" + backend + " https" +
                          media + " wss" + media + " https://" + kGeocoderHost + " https://" +
                          kPhotonHost + " https://" + kOverpassHost + " https://" + kOverpass2Host +
                          " https://" + kMapsHost},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'self'"},
      {"frame-src", "'self' " + challenge},
      {"img-src", "'self' data: blob: https" + backend + " https://" + kTileHost},
      {"media-src", "'self' blob: https" + backend},
      {"object-src", "'none'"},
      {"script-src", "'self' " + challenge},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  ASSERT_TRUE(config.security.content_policy);
  // get_if yields null when the policy is held in a form other than a directive map; the check
  // below then ends the test before the pointer is used.
  const auto* map = std::get_if<PolicyDirectives>(&*config.security.content_policy);
  ASSERT_NE(map, nullptr);
  // Equal sizes plus a successful lookup of each of the 11 distinct names prove the sets are the
  // same; the lookups alone would not notice an added directive.
  EXPECT_EQ(map->size(), std::size(expected)) << "no directive beyond the listed ones";
  for (const auto& [directive, sources] : expected) {
    const auto it = map->find(directive);
    ASSERT_NE(it, map->end()) << directive;
    // The source list is compared as one text, so the order and spacing of sources count.
    EXPECT_EQ(it->second, sources) << directive;
  }
}

TEST_F(AppConfigTest, ServiceSettingsOnlyForDeepLinkAndUpdater) {
  const auto deep_link = config.service_settings("deep-link");
  ASSERT_TRUE(deep_link);
  EXPECT_EQ(*deep_link, nlohmann::json::parse(R"({"desktop":{"schemes":["ombrel"]}})"));

  const auto updater = config.service_settings("updater");
  ASSERT_TRUE(updater);
  // The inner braces make "endpoints" an array holding one address. The double-brace placeholders
  // are expected as literal text, not yet filled in.
  const auto expected = nlohmann::json{{"endpoints",
                                        {std::string("https://") + kWebAppHost +
                                         "/desktop/{{target}}/{{arch}}/{{current_version}}"}},
                                       {"pubkey", kUpdaterPubkey}};
  EXPECT_EQ(*updater, expected);

  // "Updater", "deep-link " and "" are near misses: the lookup must not fold case, trim spaces or
  // fall back to a default.
  for (const char* other :
       {"window-state", "notification", "opener", "single-instance", "Updater", "deep-link ", ""}) {
    EXPECT_FALSE(config.service_settings(other)) << '"' << other << '"';
  }
}

}  // namespace
}  // namespace ombrel::config
