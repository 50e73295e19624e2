/*
 * Pins how the updater's JSON settings are read and how the running program is described to an
 * update server. Settings go through read_updater_config, which yields either a filled
 * configuration or one error text that the tests compare word for word. Endpoint templates are
 * parsed as URLs first and then filled with version, target, architecture and bundle kind, while
 * the same values also produce the manifest keys to look up. The tests share no state, so they can
 * run in any order.
 */
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "services/updater/config.h"
#include "services/updater/environment.h"

namespace {

using namespace ombrel::services::updater;
using Json = nlohmann::json;

TEST(UpdaterConfig, DefaultsAndBothSpellings) {
  // The public key is the one setting given here, so whatever else the result holds is a default:
  // no endpoints, no Windows section and every permissive switch off.
  auto plain = read_updater_config(Json{{"pubkey", "k"}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_TRUE(plain->endpoints.empty());
  EXPECT_FALSE(plain->windows);
  EXPECT_FALSE(plain->allow_downgrades || plain->require_signed_version ||
               plain->dangerous_accept_invalid_certs || plain->dangerous_accept_invalid_hostnames ||
               plain->dangerous_insecure_transport_protocol);

  // Kebab-case and camelCase are mixed in one object, also inside the nested Windows section,
  // because each key is matched by itself. The unknown key must be ignored rather than refused.
  // The plain http endpoint passes only because the insecure transport switch is set;
  // SetUpFailures shows the same endpoint refused without it.
  auto kebab = read_updater_config(
      Json{{"pubkey", "k"},
           {"endpoints", {"http://example.com/u"}},
           {"dangerous-insecure-transport-protocol", true},
           {"dangerous-accept-invalid-certs", true},
           {"dangerousAcceptInvalidHostnames", true},
           {"require-signed-version", true},
           {"allow-downgrades", true},
           {"unknown", 1},
           {"windows", {{"install-mode", "quiet"}, {"installerArgs", {"/D=x"}}}}});
  ASSERT_TRUE(kebab) << kebab.error();
  EXPECT_TRUE(kebab->dangerous_insecure_transport_protocol &&
              kebab->dangerous_accept_invalid_certs && kebab->dangerous_accept_invalid_hostnames &&
              kebab->require_signed_version && kebab->allow_downgrades);
  ASSERT_TRUE(kebab->windows);
  EXPECT_EQ(kebab->windows->install_mode, InstallMode::Quiet);
  EXPECT_EQ(kebab->windows->installer_args, std::vector<std::string>{"/D=x"});

  // An empty Windows section differs from an absent one: it is present and its install mode falls
  // back to Passive.
  auto windows = read_updater_config(Json{{"pubkey", "k"}, {"windows", Json::object()}});
  ASSERT_TRUE(windows);
  EXPECT_EQ(windows->windows->install_mode, InstallMode::Passive);
}

TEST(UpdaterConfig, SetUpFailures) {
  // A missing settings object is treated like one without a key. An empty expected text means that
  // any error will do, as for the unparsable URL. Giving both spellings of one setting is a
  // duplicate even though the JSON keys differ, and the error names the camelCase form.
  const std::pair<std::optional<Json>, std::string> cases[] = {
      {std::nullopt, "missing field `pubkey`"},
      {Json{{"endpoints", Json::array()}}, "missing field `pubkey`"},
      {Json{{"pubkey", "k"}, {"endpoints", {"http://example.com/u"}}}, kInsecureEndpoint},
      {Json{{"pubkey", "k"}, {"endpoints", {"not a url"}}}, ""},
      {Json{{"pubkey", "k"}, {"windows", {{"installMode", "loud"}}}},
       "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
      {Json{{"pubkey", "k"}, {"allowDowngrades", true}, {"allow-downgrades", false}},
       "duplicate field `allowDowngrades`"},
  };
  for (const auto& [settings, error] : cases) {
    auto config = read_updater_config(settings);
    ASSERT_FALSE(config) << error;
    if (!error.empty()) {
      EXPECT_EQ(config.error(), error);
    }
  }
}

TEST(UpdaterEnvironment, TemplateUrls) {
  struct Case {
    const char* endpoint;
    TemplateValues values;
    const char* url;
  };
  // The placeholders stand in the path in the first and last cases and in the query in the middle
  // one, so both places must be filled. Values are percent-encoded on the way in: the plus sign
  // becomes %2B and the two UTF-8 bytes of the accented letter become %C3%A9. A program without a
  // bundle kind reports "unknown".
  const Case cases[] = {
      {"https://ombrel.app/desktop/{{target}}/{{arch}}/{{current_version}}",
       {"1.1.0", "windows", "x86_64", BundleKind::Nsis},
       "https://ombrel.app/desktop/windows/x86_64/1.1.0"},
      // Braces in the query stay plain when the URL is written out.
      {"https://h/u?v={{current_version}}&t={{target}}&k={{bundle_type}}",
       {"1.1.0+b.1", "windows-x86_64-msi", "x86", std::nullopt},
       "https://h/u?v=1.1.0%2Bb.1&t=windows-x86_64-msi&k=unknown"},
      {"https://h/{{bundle_type}}/{{current_version}}",
       {"1.0.0-\xc3\xa9", "linux", "aarch64", BundleKind::AppImage},
       "https://h/appimage/1.0.0-%C3%A9"},
  };
  for (const auto& c : cases) {
    auto endpoint = ombrel::base::parse_url(c.endpoint);
    ASSERT_TRUE(endpoint);
    auto url = fill_endpoint(*endpoint, c.values);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(url->href(), c.url);
  }
  // Control bytes are escaped too, with two upper-case hex digits: 0x7F gives %7F and 0x01 gives
  // %01.
  EXPECT_EQ(encode_version("1.0.0+a\x7f\x01"), "1.0.0%2Ba%7F%01");
}

TEST(UpdaterEnvironment, PlatformKeys) {
  // Order matters: the key naming the bundle kind comes before the general one, so a manifest can
  // offer a specific package and still serve the rest. Without a bundle kind only the general key
  // is left.
  EXPECT_EQ(platform_key_candidates("windows", "x86_64", BundleKind::Nsis),
            (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(platform_key_candidates("windows", "x86_64", std::nullopt),
            (std::vector<std::string>{"windows-x86_64"}));
}

// The keys the release tool admits in a manifest: each one a packaged program asks for, and
// none that a program of the other system or a misspelling would name.
TEST(UpdaterEnvironment, KnownPlatformKeys) {
  const auto keys = known_platform_keys();
  auto known = [&](const std::string& key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
  };
  for (const char* key : {"windows-x86_64-nsis", "windows-x86_64-msi", "windows-x86_64",
                          "linux-x86_64-deb", "linux-x86_64", "linux-aarch64-deb", "windows-arm"}) {
    EXPECT_TRUE(known(key)) << key;
  }
  // Matching is exact and case-sensitive. A bundle kind counts only with its own system, so
  // "linux-x86_64-msi" is unknown although both halves occur elsewhere, and a system name alone or
  // a trailing dash is not enough.
  for (const char* key :
       {"linux-x86_64-dbe", "linux-x86_64-msi", "windows-x86_64-deb", "Windows-x86_64", "windows",
        "windows-x86_64-", "darwin-x86_64", "windows-amd64-nsis", ""}) {
    EXPECT_FALSE(known(key)) << key;
  }
  // A set drops repeats, so equal sizes prove that no key is listed twice.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

}  // namespace
