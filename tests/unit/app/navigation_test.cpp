#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fake/desktop.h"
#include "runtime/open_external.h"
#include "src/lib/main_window.h"

namespace ombrel::app {
namespace {

const NavigationHosts kHosts{"ombrel.app", "supabase.co", "challenges.cloudflare.com", ""};

struct NavCase {
  const char* target;
  bool admitted;
  bool opened = false;  // handed to the system when refused
};

class NavigationPolicyTest : public ::testing::TestWithParam<NavCase> {};

TEST_P(NavigationPolicyTest, AdmitsOnlyTheAppHostsAndOpensTheRest) {
  std::vector<std::string> opened;
  NavigationPolicy policy(kHosts, [&](const std::string& href) { opened.push_back(href); });
  const NavCase& c = GetParam();
  auto url = base::parse_url(c.target);
  ASSERT_TRUE(url) << c.target;
  EXPECT_EQ(policy.admit(*url), c.admitted) << c.target;
  if (c.opened) {
    EXPECT_EQ(opened, std::vector<std::string>{url->href()}) << c.target;
  } else {
    EXPECT_TRUE(opened.empty()) << c.target;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, NavigationPolicyTest,
    ::testing::Values(
        NavCase{"https://ombrel.app/chats", true}, NavCase{"https://ombrel.app:8443/x?q#f", true},
        NavCase{"https://user:pw@ombrel.app/", true}, NavCase{"HTTPS://OMBREL.APP/", true},
        NavCase{"http://ombrel.app/chats", false, true},
        NavCase{"https://www.ombrel.app/", false, true},
        NavCase{"https://ombrel.app.evil.com/", false, true},
        NavCase{"https://abc.supabase.co/auth", true}, NavCase{"https://a.b.supabase.co/", true},
        NavCase{"https://supabase.co/", false, true},
        NavCase{"https://evilsupabase.co/", false, true},
        NavCase{"http://abc.supabase.co/", false, true},
        NavCase{"https://challenges.cloudflare.com/turnstile", true},
        NavCase{"https://x.challenges.cloudflare.com/", false, true}, NavCase{"about:blank", true},
        NavCase{"about:srcdoc", true}, NavCase{"blob:https://evil.com/0b3c", true},
        NavCase{"data:text/html,<p>hi", true}, NavCase{"mailto:someone@example.com", false, true},
        NavCase{"tel:+821012345678", false, true},
        NavCase{"https://accounts.google.com/o/oauth2", false, true},
        // Refused without starting any other handler.
        NavCase{"canopy://localhost/index.html", false},
        NavCase{"http://canopy.localhost/", false, true}, NavCase{"file:///etc/passwd", false},
        NavCase{"ftp://ombrel.app/", false}, NavCase{"smb://host/share", false},
        NavCase{"foo://x", false}, NavCase{"javascript:alert(1)", false},
        NavCase{"ms-settings:privacy", false}));

TEST(NavigationPolicy, APinnedProjectHostIsTheOnlyBackEndPageLoaded) {
  NavigationHosts hosts = kHosts;
  hosts.backend_project_host = "abc.supabase.co";
  std::vector<std::string> opened;
  NavigationPolicy policy(hosts, [&](const std::string& href) { opened.push_back(href); });
  EXPECT_TRUE(policy.decide("https://abc.supabase.co/auth/v1/callback"));
  EXPECT_FALSE(policy.decide("https://attacker.supabase.co/"));
  EXPECT_FALSE(policy.decide("https://x.abc.supabase.co/"));
  EXPECT_EQ(opened, (std::vector<std::string>{"https://attacker.supabase.co/",
                                              "https://x.abc.supabase.co/"}));
}

// What does not parse cannot be judged: refused, and never handed to the system. The A-labels
// fail our IDNA step while a web view may still load them.
TEST(NavigationPolicy, UnparsableTargetIsRefusedWithoutOpening) {
  for (const char* target :
       {"not a url", "https://[::1", "https://xn--a.attacker.example/login",
        "https://xn--a.supabase.co/", "https://xn--a.ombrel.app/", "https://exa mple.com/"}) {
    int opened = 0;
    NavigationPolicy policy(kHosts, [&](const std::string&) { ++opened; });
    EXPECT_FALSE(policy.decide(target)) << target;
    EXPECT_EQ(opened, 0) << target;
  }
  int opened = 0;
  NavigationPolicy policy(kHosts, [&](const std::string&) { ++opened; });
  EXPECT_FALSE(policy.decide("https://example.com/"));
  EXPECT_EQ(opened, 1);
}

TEST(NavigationPolicy, SameTargetSameAnswer) {
  NavigationPolicy policy(kHosts, nullptr);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(policy.decide("https://ombrel.app/chats"));
    EXPECT_FALSE(policy.decide("https://example.com/"));
  }
}

TEST(NavigationPolicy, RefusalIgnoresAFailingOpen) {
  platform::fake::FakeShell shell;
  shell.fail = "boom";
  NavigationPolicy policy(
      kHosts, [&](const std::string& href) { (void)runtime::OpenExternal(shell, href); });
  EXPECT_FALSE(policy.decide("mailto:x@y"));
  EXPECT_EQ(shell.calls, std::vector<std::string>{"default mailto:x@y"});
}

}  // namespace
}  // namespace ombrel::app
