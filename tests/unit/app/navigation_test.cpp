/*
 * Checks where a navigation goes: into the web view, out to the system's handler, or nowhere. The
 * policy splits this in two: decide only judges, and hand_off, given the same target, judges it
 * again and calls the opener only for what belongs elsewhere. The web view side is
 * follow_navigation, which joins the two through callbacks and tells the caller whether to load.
 * The tests replace the opener with a recorder, a counter or nothing, so no browser starts.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/desktop.h"
#include "runtime/open_external.h"
#include "src/lib/main_window.h"

namespace ombrel::app {
namespace {

using platform::NavigationVerdict;
using enum platform::NavigationVerdict;

// The first and third hosts match exactly, while the second admits only its subdomains, at any
// depth. Tests that need other hosts change a copy.
const NavigationHosts kHosts{"ombrel.app", "supabase.co", "challenges.cloudflare.com", ""};

struct NavCase {
  const char* target;
  NavigationVerdict verdict;
};

class NavigationPolicyTest : public ::testing::TestWithParam<NavCase> {};

// The decision alone opens nothing; the hand-off opens exactly what was decided
// kOpenExternally, as serialised.
TEST_P(NavigationPolicyTest, LoadsOnlyTheAppHostsAndOpensTheRestExternally) {
  std::vector<std::string> opened;
  NavigationPolicy policy(kHosts, [&](const std::string& href) { opened.push_back(href); });
  const NavCase& c = GetParam();
  auto url = base::parse_url(c.target);
  // Stops the row before the dereferences below, which need a parsed address.
  ASSERT_TRUE(url) << c.target;
  EXPECT_EQ(policy.decide(*url), c.verdict) << c.target;
  // The text overload must agree with the one for a parsed address, since callers use either.
  EXPECT_EQ(policy.decide(std::string_view(c.target)), c.verdict) << c.target;
  EXPECT_TRUE(opened.empty()) << c.target;

  // Called for every row, not only those meant to open: hand_off is given no verdict, so it has to
  // hold back by itself for kLoad and kRefuse.
  policy.hand_off(c.target);
  if (c.verdict == kOpenExternally) {
    EXPECT_EQ(opened, std::vector<std::string>{url->href()}) << c.target;
  } else {
    EXPECT_TRUE(opened.empty()) << c.target;
  }
}

// Hosts are compared whole and only over https. "ombrel.app.evil.com" merely begins with the app's
// host and "evilsupabase.co" merely ends like the back end's, without the dot before it, so both
// go to the browser. Case, user info and port do not change the match here. For other hosts the
// scheme decides: http, https, mailto and tel go out, while file, ftp, smb and unknown schemes are
// refused, so no other system handler is started from a page.
INSTANTIATE_TEST_SUITE_P(
    Targets, NavigationPolicyTest,
    ::testing::Values(
        NavCase{"https://ombrel.app/chats", kLoad}, NavCase{"https://ombrel.app:8443/x?q#f", kLoad},
        NavCase{"https://user:pw@ombrel.app/", kLoad}, NavCase{"HTTPS://OMBREL.APP/", kLoad},
        NavCase{"http://ombrel.app/chats", kOpenExternally},
        NavCase{"https://www.ombrel.app/", kOpenExternally},
        NavCase{"https://ombrel.app.evil.com/", kOpenExternally},
        NavCase{"https://abc.supabase.co/auth", kLoad}, NavCase{"https://a.b.supabase.co/", kLoad},
        NavCase{"https://supabase.co/", kOpenExternally},
        NavCase{"https://evilsupabase.co/", kOpenExternally},
        NavCase{"http://abc.supabase.co/", kOpenExternally},
        NavCase{"https://challenges.cloudflare.com/turnstile", kLoad},
        NavCase{"https://x.challenges.cloudflare.com/", kOpenExternally},
        NavCase{"about:blank", kLoad}, NavCase{"about:srcdoc", kLoad},
        NavCase{"blob:https://evil.com/0b3c", kLoad}, NavCase{"data:text/html,<p>hi", kLoad},
        NavCase{"mailto:someone@example.com", kOpenExternally},
        NavCase{"tel:+821012345678", kOpenExternally},
        NavCase{"https://accounts.google.com/o/oauth2", kOpenExternally},
        // Refused without starting any other handler.
        NavCase{"canopy://localhost/index.html", kRefuse},
        NavCase{"http://canopy.localhost/", kOpenExternally},
        NavCase{"file:///etc/passwd", kRefuse}, NavCase{"ftp://ombrel.app/", kRefuse},
        NavCase{"smb://host/share", kRefuse}, NavCase{"foo://x", kRefuse},
        NavCase{"javascript:alert(1)", kRefuse}, NavCase{"ms-settings:privacy", kRefuse}));

TEST(NavigationPolicy, APinnedProjectHostIsTheOnlyBackEndPageLoaded) {
  NavigationHosts hosts = kHosts;
  hosts.backend_project_host = "abc.supabase.co";
  std::vector<std::string> opened;
  NavigationPolicy policy(hosts, [&](const std::string& href) { opened.push_back(href); });
  EXPECT_EQ(policy.decide("https://abc.supabase.co/auth/v1/callback"), kLoad);
  // Once a host is pinned, its siblings and its own subdomains are no longer loaded, but they are
  // still ordinary https links and so go to the browser instead of being refused.
  for (const char* target : {"https://attacker.supabase.co/", "https://x.abc.supabase.co/"}) {
    EXPECT_EQ(policy.decide(target), kOpenExternally) << target;
    policy.hand_off(target);
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"https://attacker.supabase.co/",
                                              "https://x.abc.supabase.co/"}));
}

// A web app host with a port (a dev server's, "localhost:5173"): its own start page loads
// instead of going to the browser, on that port only; without a port any port loads, as before.
TEST(NavigationPolicy, AWebAppHostWithAPortLoadsOnThatPortOnly) {
  struct PortCase {
    const char* host;
    const char* target;
    NavigationVerdict verdict;
  };
  const std::vector<PortCase> cases = {
      {"localhost:5173", "https://localhost:5173/chats", kLoad},
      {"localhost:5173", "https://LOCALHOST:5173/", kLoad},
      {"localhost:5173", "https://localhost/chats", kOpenExternally},
      {"localhost:5173", "https://localhost:5174/chats", kOpenExternally},
      {"localhost:5173", "http://localhost:5173/chats", kOpenExternally},
      {"localhost:5173", "https://localhost.evil.com:5173/", kOpenExternally},
      {"127.0.0.1:8443", "https://127.0.0.1:8443/", kLoad},
      {"[::1]:8443", "https://[::1]:8443/", kLoad},
      {"[::1]:8443", "https://[::1]/", kOpenExternally},
      {"ombrel.app:443", "https://ombrel.app/", kLoad},
      {"ombrel.app:443", "https://ombrel.app:8443/", kOpenExternally},
      {"ombrel.app", "https://ombrel.app:8443/", kLoad},
  };
  for (const auto& c : cases) {
    NavigationHosts hosts = kHosts;
    hosts.webapp_host = c.host;
    // The opener does nothing because only decide is called; the policy is rebuilt for each row as
    // its host differs.
    NavigationPolicy policy(hosts, [](const std::string&) {});
    EXPECT_EQ(policy.decide(std::string_view(c.target)), c.verdict) << c.host << " " << c.target;
  }
}

// What does not parse cannot be judged: refused, and never handed to the system, not even
// when a hand-off is asked for. The A-labels fail our IDNA step while a web view may still
// load them.
TEST(NavigationPolicy, UnparsableTargetIsRefusedWithoutOpening) {
  for (const char* target :
       {"not a url", "https://[::1", "https://xn--a.attacker.example/login",
        "https://xn--a.supabase.co/", "https://xn--a.ombrel.app/", "https://exa mple.com/"}) {
    // A fresh counter for each target, so a failure names the one that was opened.
    int opened = 0;
    NavigationPolicy policy(kHosts, [&](const std::string&) { ++opened; });
    EXPECT_EQ(policy.decide(target), kRefuse) << target;
    // hand_off is called although decide refused, as a caller might skip decide; it must not pass
    // the raw text on just because it could not be parsed.
    policy.hand_off(target);
    EXPECT_EQ(opened, 0) << target;
  }
  // The counterpart to the loop: the same kind of opener does fire for a well-formed link, so the
  // zeros above are not due to an opener that is never called.
  int opened = 0;
  NavigationPolicy policy(kHosts, [&](const std::string&) { ++opened; });
  EXPECT_EQ(policy.decide("https://example.com/"), kOpenExternally);
  policy.hand_off("https://example.com/");
  EXPECT_EQ(opened, 1);
}

TEST(NavigationPolicy, SameTargetSameAnswer) {
  NavigationPolicy policy(kHosts, nullptr);
  // Repeats both questions with a hand-off in between, so a verdict that depended on earlier calls
  // would show up.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(policy.decide("https://ombrel.app/chats"), kLoad);
    EXPECT_EQ(policy.decide("https://example.com/"), kOpenExternally);
    policy.hand_off("https://example.com/");  // no opener: nothing happens
  }
}

// The web view's side of the seam: it asks, then carries out a hand-off only for a target sent
// elsewhere, and loads only what may load.
TEST(NavigationPolicy, FollowingAVerdictHandsOffOnlyWhatGoesElsewhere) {
  // This policy has no opener of its own, so whatever lands in handed came through open_external.
  auto policy = std::make_shared<NavigationPolicy>(kHosts, nullptr);
  std::vector<std::string> handed;
  platform::WebViewOptions options;
  // The lambda holds a shared_ptr copy, so the policy lives as long as the options that call it.
  options.on_navigation = [policy](std::string_view url) { return policy->decide(url); };
  options.open_external = [&](std::string_view url) { handed.emplace_back(url); };
  EXPECT_TRUE(platform::follow_navigation(options, "https://ombrel.app/chats"));
  EXPECT_FALSE(platform::follow_navigation(options, "file:///etc/passwd"));
  EXPECT_FALSE(platform::follow_navigation(options, "not a url"));
  EXPECT_FALSE(platform::follow_navigation(options, "mailto:x@y"));
  // Three targets were not loaded but only one was handed over: false alone does not mean that
  // something was opened elsewhere.
  EXPECT_EQ(handed, std::vector<std::string>{"mailto:x@y"});
  // With no on_navigation set there is no one to ask, and even a file: address loads. A view that
  // should be restricted therefore needs the callback.
  EXPECT_TRUE(platform::follow_navigation(platform::WebViewOptions{}, "file:///etc/passwd"));
}

TEST(NavigationPolicy, RefusalIgnoresAFailingOpen) {
  platform::fake::FakeShell shell;
  // Makes the fake shell report a failure for the open.
  shell.fail = "boom";
  // The result of the open is dropped on purpose: the verdict is already given, and a failed open
  // must not turn into loading the target in the window.
  NavigationPolicy policy(
      kHosts, [&](const std::string& href) { (void)runtime::OpenExternal(shell, href); });
  EXPECT_EQ(policy.decide("mailto:x@y"), kOpenExternally);
  policy.hand_off("mailto:x@y");
  // One call is recorded, so the open was tried and not repeated after it failed.
  EXPECT_EQ(shell.calls, std::vector<std::string>{"default mailto:x@y"});
}

}  // namespace
}  // namespace ombrel::app
