/*
 * Checks which host the web app is served from and how a URL is matched against a configured host.
 * Host names compare in lower case without their port, and the port counts only when the
 * configured host states one.
 */
#include "config/web_app.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ombrel/build_settings.h"

namespace ombrel::config {
namespace {

TEST(WebAppHost, TheBuildsHostUnlessATestBuildIsToldAnother) {
  // The test runner sets no OMBREL_TEST_WEBAPP_HOST: the build's host.
  EXPECT_EQ(web_app_host(), settings::kWebAppHost);
}

TEST(WebAppHost, TheNameWithoutThePortAndTheMatchWithIt) {
  EXPECT_EQ(host_name("localhost:5173"), "localhost");
  EXPECT_EQ(host_name("ombrel.app"), "ombrel.app");
  // The colons inside the brackets belong to the IPv6 address; only the one after them starts a
  // port.
  EXPECT_EQ(host_name("[::1]:8443"), "[::1]");
  EXPECT_EQ(host_name("Ombrel.App:443"), "ombrel.app");

  struct Case {
    const char* host;
    const char* url;
    bool on;
  };
  // An unwritten URL port takes its scheme's default: plain http on localhost counts as 80 and
  // matches, while https counts as 443 and misses 5173.
  const std::vector<Case> cases = {
      {"localhost:5173", "https://localhost:5173/x", true},
      {"localhost:5173", "wss://localhost:5173/", true},
      {"localhost:5173", "https://localhost/x", false},
      {"localhost:80", "http://localhost/", true},
      {"localhost", "https://localhost:9/", true},
      {"localhost", "https://127.0.0.1/", false},
      // Not a host: nothing is on it.
      {"localhost/path", "https://localhost/", false},
      {"user@localhost", "https://localhost/", false},
      {"", "https://localhost/", false},
  };
  for (const auto& c : cases) {
    auto url = base::parse_url(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(on_host(*url, c.host), c.on) << c.host << " " << c.url;
  }
}

}  // namespace
}  // namespace ombrel::config
