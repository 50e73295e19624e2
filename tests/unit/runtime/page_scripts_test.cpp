/*
 * Checks the scripts injected into a page: their order, the address check wrapped around them, the
 * settings written into them and where the invocation key appears. The tests start from one shared
 * parameter set, change a field or two, and build the scripts as a list, as one joined text or as
 * the relay script. Several tests strip the address check first so that they can compare what a
 * script really starts with.
 */
#include "runtime/page_scripts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/page_js.h"

namespace ombrel::runtime {
namespace {

// Holds no quote or backslash, so it appears in a script's JSON settings unescaped and a plain
// text search finds it.
constexpr std::string_view kKey = "rq&K0}b=^Z[x8Qm!2E.f";  // 20 Z85 characters

// Counts matches that do not overlap: "aa" occurs once in "aaa". The needle must not be empty,
// because the search moves on by its length.
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++count;
  }
  return count;
}

PageScriptParams params_with(std::vector<std::string> services) {
  PageScriptParams params;
  params.invocation_key = std::string(kKey);
  params.relay_event = "ombrel-relay-secret";
  params.page_addresses = {"https://ombrel.app", "canopy://localhost"};
  params.os = PageOs::kLinux;
  params.service_scripts = std::move(services);
  return params;
}

// Has to match the addresses in params_with, in the same order, as the tests compare it character
// for character.
constexpr std::string_view kGuard =
    "if (window.location.protocol + \"//\" + window.location.host === \"https://ombrel.app\" || "
    "window.location.protocol + \"//\" + window.location.host === \"canopy://localhost\") {\n";

// A script without the check of the page's address around it.
std::string inner(const std::string& script) {
  EXPECT_TRUE(script.starts_with(kGuard)) << script.substr(0, 200);
  EXPECT_TRUE(script.ends_with("\n}\n"));
  // The 3 is the length of the closing "\n}\n" checked just above.
  return script.substr(kGuard.size(), script.size() - kGuard.size() - 3);
}

TEST(PageScripts, ComeInDocumentStartOrder) {
  std::vector<std::string> scripts;
  for (const auto& s : document_start_scripts(params_with({"/*notify*/", "/*opener*/"})))
    scripts.push_back(inner(s));
  ASSERT_EQ(scripts.size(), 6u);
  EXPECT_EQ(scripts[0], page_js::kFlag);
  EXPECT_TRUE(scripts[1].starts_with(page_js::kBridge));
  EXPECT_TRUE(scripts[2].starts_with(page_js::kMeta));
  EXPECT_NE(scripts[2].find(R"({"webview":"main","window":"main"})"), std::string::npos);

  // The bundle: prototype freeze first, then pattern, transport, channels and events.
  const std::string& bundle = scripts[3];
  EXPECT_TRUE(bundle.starts_with("Object.freeze(Object.prototype)"));
  // Starting from 0 with a strict comparison also demands that the first part does not open the
  // bundle; the freeze statement stands before it.
  std::size_t last = 0;
  for (std::string_view part :
       {page_js::kPattern, page_js::kTransport, page_js::kChannels, page_js::kEvent}) {
    const auto at = bundle.find(part);
    ASSERT_NE(at, std::string::npos);
    EXPECT_GT(at, last);
    last = at;
  }

  EXPECT_EQ(scripts[4], "/*notify*/");
  EXPECT_EQ(scripts[5], "/*opener*/");
  // Without service scripts the flag, bridge, meta and bundle scripts remain.
  EXPECT_EQ(document_start_scripts(params_with({})).size(), 4u);
}

// The bundle freezes Object.prototype exactly when the configuration asks for it.
TEST(PageScripts, BundleFreezesThePrototypeAsConfigured) {
  constexpr std::string_view kFreeze = "Object.freeze(Object.prototype);\n";
  for (const bool freeze : {true, false}) {
    auto params = params_with({});
    params.freeze_prototype = freeze;
    const std::string bundle = inner(document_start_scripts(params)[3]);
    // With the freeze off the bundle must open directly with the pattern script, so nothing may be
    // left in its place.
    const std::string expected_start =
        (freeze ? std::string(kFreeze) : std::string()) + std::string(page_js::kPattern);
    EXPECT_TRUE(bundle.starts_with(expected_start)) << freeze;
    // Counting over the joined text shows that no other script freezes the prototype either: one
    // match when on, none when off.
    EXPECT_EQ(occurrences(document_start_script(params), "Object.freeze(Object.prototype)"),
              freeze ? 1u : 0u)
        << freeze;
  }
}

TEST(PageScripts, OnlyOurPagesRunThem) {
  for (const auto& script : document_start_scripts(params_with({"/*service*/"})))
    EXPECT_TRUE(script.starts_with(kGuard));
  const std::string relay = relay_script(params_with({}), "ombrel");
  EXPECT_TRUE(inner(relay).starts_with(page_js::kRelay));
  EXPECT_NE(relay.find(R"({"channel":"ombrel","relayEvent":"ombrel-relay-secret"})"),
            std::string::npos);
  // The relay script gets the channel and relay event but must not carry the invocation key.
  EXPECT_EQ(relay.find(kKey), std::string::npos);
  // No address: no page at all.
  auto none = params_with({});
  // An empty address list has to give a condition that is always false, so the scripts run nowhere
  // instead of everywhere.
  none.page_addresses.clear();
  EXPECT_TRUE(document_start_scripts(none)[0].starts_with("if (false) {"));
}

TEST(PageScripts, KeyOnlyInTheBridgeScript) {
  const auto params = params_with({"/*service*/"});
  const auto scripts = document_start_scripts(params);
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    // Index 1 is the bridge script in the order checked above; any other script holding the key
    // fails here.
    EXPECT_EQ(occurrences(scripts[i], kKey), i == 1 ? 1u : 0u) << "script " << i;
  }
  EXPECT_EQ(occurrences(document_start_script(params), kKey), 1u);
}

TEST(PageScripts, BridgeSettingsFollowTheOs) {
  struct Case {
    PageOs os;
    std::string_view expected;
  };
  for (const Case& c :
       {Case{PageOs::kLinux, R"("os":"linux")"}, Case{PageOs::kWindows, R"("os":"windows")"}}) {
    auto params = params_with({});
    params.os = c.os;
    const std::string bridge = inner(document_start_scripts(params)[1]);
    EXPECT_NE(bridge.find(c.expected), std::string::npos) << c.expected;
    EXPECT_NE(bridge.find(R"("channelCommand":"plugin:__channel|take")"), std::string::npos);
  }
}

TEST(PageScripts, SettingsCannotLeaveTheirStringLiteral) {
  auto params = params_with({});
  // A quote, closing brackets and a trailing backslash try to end the literal early. In the output
  // the quote becomes \" and the final backslash becomes two, so the text stays one string.
  params.invocation_key = R"(a"});alert(1);//\)";
  params.window_label = "</script>\"\n";
  params.page_addresses = {"https://x\"||1){alert(1)}//"};
  const auto scripts = document_start_scripts(params);
  EXPECT_NE(scripts[1].find(R"("a\"});alert(1);//\\")"), std::string::npos);
  EXPECT_NE(scripts[1].find(R"("https://x\"||1){alert(1)}//")"), std::string::npos);
  // The line break must come out as the two characters \n, while the slash in the tag stays
  // unescaped.
  EXPECT_NE(scripts[2].find(R"("</script>\"\n")"), std::string::npos);
}

TEST(PageScripts, JoinedFormKeepsEveryScriptInOrder) {
  const auto params = params_with({"/*last*/"});
  const std::string joined = document_start_script(params);
  std::size_t from = 0;
  for (const std::string& script : document_start_scripts(params)) {
    // Searching from the end of the previous match proves both order and that no two scripts share
    // text.
    const auto at = joined.find(script, from);
    ASSERT_NE(at, std::string::npos);
    from = at + script.size();
  }
}

}  // namespace
}  // namespace ombrel::runtime
