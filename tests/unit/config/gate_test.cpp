/*
 * Runs calls through CommandGate and checks who is admitted, by which grant entry, and with what
 * error text a refusal comes back. A page address is parsed and classified into a CallOrigin, and
 * the gate then weighs the command key, the window and web view labels and that origin against its
 * grant and deny tables. The first tests use the program's real permission data or its capability
 * with another host; the last ones alter or hand-build the tables to isolate deny precedence and
 * label matching.
 */
#include "config/gate.h"

#include <gtest/gtest.h>

#include <string>

#include "config/command_grants.h"
#include "ombrel/build_settings.h"

namespace ombrel::config {
namespace {

// Has no trailing slash or port because the cases append their own, such as ":8443/a/b". They
// therefore need a kWebAppHost that carries no port itself.
const std::string kApp = std::string("https://") + settings::kWebAppHost;

CallOrigin origin_of(const std::string& page) {
  const auto url = base::parse_url(page);
  // A fatal assertion cannot be used in a function that returns a value, so a bad address is only
  // recorded here. The empty Url below then lets the call finish without reading an absent result.
  EXPECT_TRUE(url) << page;
  return CallOrigin::classify(url.value_or(base::Url{}));
}

TEST(CommandGate, AdmitsOnlyGrantedCallsFromOurPagesInMain) {
  using Kind = GrantEntry::Context;
  // One call and its expected outcome. Naming the admitting entry's kind, not just yes or no,
  // catches a page that is let in through the wrong entry.
  struct Case {
    std::string key;
    std::string window;
    std::string webview;
    std::string page;
    std::optional<Kind> admitted_by;  // absent: refused
  };
  // Refused rows mostly differ from an admitted one in a single respect, so a failure points at
  // one rule. For instance, "main" with web view "other" is admitted because the window label
  // suffices, while "main2" with web view "main" is refused because the grants hold no web view
  // patterns.
  const Case cases[] = {
      // The web application over https, any port, path, query and fragment.
      {"session_get", "main", "main", kApp + "/chats", Kind::Remote},
      {"session_get", "main", "main", kApp + ":8443/a/b?q=1#f", Kind::Remote},
      {"session_get", "main", "main", "https://user:pw@" + std::string(settings::kWebAppHost),
       Kind::Remote},
      {"plugin:opener|open_url", "main", "main", kApp + "/", Kind::Remote},
      {"plugin:updater|check", "main", "main", kApp + "/", Kind::Remote},
      {"plugin:app|runtime_version", "main", "main", kApp + "/", Kind::Remote},
      // Only https on exactly the web application host.
      {"session_get", "main", "main", std::string("http://") + settings::kWebAppHost + "/chats",
       std::nullopt},
      {"session_get", "main", "main", std::string("https://www.") + settings::kWebAppHost + "/",
       std::nullopt},
      {"session_get", "main", "main", std::string("https://abc.") + settings::kBackendDomain + "/",
       std::nullopt},
      {"session_get", "main", "main", std::string("https://") + settings::kChallengeHost + "/",
       std::nullopt},
      {"session_get", "main", "main", "about:blank", std::nullopt},
      // Our local pages, in each form a web view serves them.
      {"session_get", "main", "main", "http://canopy.localhost/index.html", Kind::Local},
      {"session_get", "main", "main", "https://canopy.localhost/", Kind::Local},
      {"session_get", "main", "main", "canopy://localhost/index.html", Kind::Local},
      {"session_get", "main", "main", "http://ipc.localhost/", Kind::Local},
      {"app_quit", "main", "main", "ipc://localhost/app_quit", Kind::Local},
      // Look-alikes of the local origin are remote, and no remote pattern takes them.
      {"session_get", "main", "main", "http://x.canopy.localhost/", std::nullopt},
      {"session_get", "main", "main", "http://other.localhost/", std::nullopt},
      {"session_get", "main", "main", "http://localhost/", std::nullopt},
      {"session_get", "main", "main", "http://canopy.localhost.example.com/", std::nullopt},
      {"session_get", "main", "main", "other://localhost/", std::nullopt},
      // Any window but `main` is refused; the web view label alone does not admit.
      {"session_get", "main2", "main", kApp + "/", std::nullopt},
      {"session_get", "Main", "main", kApp + "/", std::nullopt},
      {"session_get", "", "", "http://canopy.localhost/", std::nullopt},
      {"session_get", "main", "other", kApp + "/", Kind::Remote},
      // Keys are exact and case-sensitive; ungranted commands are refused.
      {"plugin:window|set_title", "main", "main", kApp + "/", std::nullopt},
      {"plugin:window|title", "main", "main", kApp + "/", Kind::Remote},
      {"Session_Get", "main", "main", kApp + "/", std::nullopt},
      {"plugin:Window|title", "main", "main", kApp + "/", std::nullopt},
      {"plugin:deep-link|register", "main", "main", kApp + "/", std::nullopt},
      {"plugin:opener|reveal_item_in_dir", "main", "main", kApp + "/", std::nullopt},
      {"plugin:__channel|take", "main", "main", kApp + "/", std::nullopt},
      // The click that started this run: the web app's pages in main alone.
      {"plugin:notification|launch_click", "main", "main", kApp + "/chats", Kind::Remote},
      {"plugin:notification|launch_click", "main", "main", "canopy://localhost/index.html",
       std::nullopt},
      {"plugin:notification|launch_click", "main", "main", "https://canopy.localhost/",
       std::nullopt},
      {"plugin:notification|launch_click", "main2", "main", kApp + "/", std::nullopt},
      {"plugin:notification|launch_click", "main", "main",
       std::string("https://www.") + settings::kWebAppHost + "/", std::nullopt},
      // The badge and the attention request: the web app in `main`, nothing else, not even
      // our own local pages.
      {"plugin:attention|set_badge_count", "main", "main", kApp + "/chats", Kind::Remote},
      {"plugin:attention|request_attention", "main", "other", kApp + ":8443/", Kind::Remote},
      {"plugin:attention|set_badge_count", "main2", "main", kApp + "/", std::nullopt},
      {"plugin:attention|request_attention", "popup", "main", kApp + "/", std::nullopt},
      {"plugin:attention|set_badge_count", "main", "main", "http://canopy.localhost/",
       std::nullopt},
      {"plugin:attention|request_attention", "main", "main", "canopy://localhost/index.html",
       std::nullopt},
      {"plugin:attention|set_badge_count", "main", "main",
       std::string("http://") + settings::kWebAppHost + "/", std::nullopt},
      {"plugin:attention|set_badge_count", "main", "main",
       std::string("https://") + settings::kChallengeHost + "/", std::nullopt},
      {"plugin:attention|request_attention", "main", "main",
       std::string("https://abc.") + settings::kBackendDomain + "/", std::nullopt},
      {"plugin:attention|Set_badge_count", "main", "main", kApp + "/", std::nullopt},
  };

  const auto data = make_permission_data();
  const CommandGate gate(data.grants, data.denies);
  for (const auto& c : cases) {
    // Names the failing row, since all rows share the assertions below.
    SCOPED_TRACE(c.key + " from " + c.page + " in " + c.window + "/" + c.webview);
    const auto result = gate.check(c.key, c.window, c.webview, origin_of(c.page));
    if (c.admitted_by) {
      // Fatal, as the entries are read next; it ends the whole test, so later rows are not tried
      // after such a failure.
      ASSERT_TRUE(result) << result.error();
      // A success returns the entries that matched. session_get has a local and a remote entry,
      // but a page's origin is one or the other, so just one of them can come back.
      ASSERT_EQ(result->size(), 1u);
      EXPECT_EQ(result->front().context, *c.admitted_by);
      EXPECT_FALSE(result->front().scope);
    } else {
      ASSERT_FALSE(result);
      // The text is the same whether the key is unknown, the window is wrong or the page does not
      // match, so it tells the caller nothing about the reason.
      EXPECT_EQ(result.error(), "Command " + c.key + " not allowed by ACL");
    }
  }
}

// A web app host with a port (a dev server's) admits its pages on that port only.
TEST(CommandGate, AWebAppHostWithAPortAdmitsThatPortOnly) {
  // Starts from the real capability and swaps only the remote addresses, so permissions and window
  // patterns stay as the program has them.
  Capability capability = main_capability();
  capability.remote_urls = {"https://localhost:5173/*"};
  const CommandGate gate(grant_table(capability), {});
  EXPECT_TRUE(gate.check("session_get", "main", "main", origin_of("https://localhost:5173/chats")));
  for (const char* page : {"https://localhost/chats", "https://localhost:5174/",
                           "http://localhost:5173/", "https://127.0.0.1:5173/"}) {
    EXPECT_FALSE(gate.check("session_get", "main", "main", origin_of(page))) << page;
  }
  // The page matches here, so the refusal shows that the window label is still required.
  EXPECT_FALSE(gate.check("session_get", "other", "main", origin_of("https://localhost:5173/")));
}

// Start at login changes the user's system: the web app's own pages in `main`, nothing else.
TEST(CommandGate, StartAtLoginOnlyFromTheWebAppInMain) {
  const auto data = make_permission_data();
  const CommandGate gate(data.grants, data.denies);
  struct Case {
    std::string window;
    std::string page;
    bool admitted;
  };
  // The second row adds a port and is still admitted, because a host pattern without a port
  // accepts any; compare the test above, where the pattern names one. The two canopy.localhost
  // rows are refused although local pages may call other commands, as these keys have no local
  // entry.
  const Case cases[] = {
      {"main", kApp + "/chats", true},
      {"main", kApp + ":5173/settings?x#y", true},
      {"main2", kApp + "/chats", false},
      {"", kApp + "/chats", false},
      {"main", "http://canopy.localhost/index.html", false},
      {"main", "https://canopy.localhost/", false},
      {"main", std::string("http://") + settings::kWebAppHost + "/chats", false},
      {"main", std::string("https://evil.") + settings::kWebAppHost + "/", false},
      {"main", std::string("https://") + settings::kChallengeHost + "/", false},
      {"main", "https://example.com/", false},
  };
  // Both keys run through every row, so reading the setting is held to the same limits as changing
  // it.
  for (const char* key : {"plugin:login-start|set_enabled", "plugin:login-start|is_enabled"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(key) + " from " + c.page + " in " + c.window);
      const auto result = gate.check(key, c.window, "main", origin_of(c.page));
      EXPECT_EQ(result.has_value(), c.admitted);
      // The check above does not stop the test, so a wrongly admitted call gets this far; the
      // error may be read only when there is no result.
      if (!c.admitted && !result) {
        EXPECT_EQ(result.error(), std::string("Command ") + key + " not allowed by ACL");
      }
    }
  }
  // Window and page would be admitted, so only the changed letter case can cause this refusal.
  EXPECT_FALSE(gate.check("plugin:login-start|Set_Enabled", "main", "main", origin_of(kApp + "/")));
}

TEST(CommandGate, DenyTableWinsOverGrants) {
  auto data = make_permission_data();
  // Reuses the grant's own entries as denies, so both tables match exactly the same calls and only
  // precedence can decide the outcome.
  data.denies["session_get"] = data.grants.at("session_get");
  const CommandGate gate(data.grants, data.denies);
  const auto local = origin_of("http://canopy.localhost/");
  const auto denied = gate.check("session_get", "main", "main", local);
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error(), "Command session_get not allowed by ACL");
  // The deny is tied to its key: another command from the same page and window still passes.
  EXPECT_TRUE(gate.check("session_set", "main", "main", local));
}

TEST(CommandGate, LabelPatternsAreWholeLabelGlobs) {
  GrantTable grants;
  // Sets a window and a web view pattern together, which the program's own grants do not do, to
  // show how the two combine. The scope value is arbitrary and serves only to be recognised in the
  // result.
  grants["cmd"] = {GrantEntry{.context = GrantEntry::Context::Local,
                              .pattern = std::nullopt,
                              .window_patterns = {"tool-*"},
                              .webview_patterns = {"v?"},
                              .scope = 7}};
  const CommandGate gate(grants, {});
  const auto local = origin_of("http://canopy.localhost/");
  struct Case {
    const char* window;
    const char* webview;
    bool admitted;
  };
  // Either label is enough: "tool-a" passes with web view "x", and "v1" passes with window "x".
  // The star may stand for nothing ("tool-"), the question mark for exactly one character, so
  // "v12" and "v" fail. Patterns cover the whole label, so "atool-a" fails as well.
  const Case cases[] = {{"tool-a", "x", true},   {"tool-", "x", true}, {"x", "v1", true},
                        {"atool-a", "x", false}, {"x", "v12", false},  {"x", "v", false},
                        {"main", "main", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.window) + "/" + c.webview);
    const auto result = gate.check("cmd", c.window, c.webview, local);
    EXPECT_EQ(result.has_value(), c.admitted);
    if (result) {
      // The matched entry comes back with its scope intact, so a caller can apply it.
      EXPECT_EQ(result->front().scope, 7u);
    }
  }
}

}  // namespace
}  // namespace ombrel::config
