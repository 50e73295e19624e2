/*
 * Checks a service that shows an unread count as a badge and asks for the user's attention through
 * the main window. Two tests call plain functions, one that turns a count into the texts of a
 * badge and one that reads the count from a command's arguments. The fixture tests go through the
 * service's command table and then look at what a fake display and a fake window recorded. The
 * service remembers the count it last showed, so the order of the calls within a test matters.
 */
#include "services/attention/attention.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fake/badge.h"
#include "platform/fake/desktop.h"

namespace ombrel::services::attention {
namespace {

using runtime::Json;

TEST(Badge, LabelDescriptionAndTooltipByCount) {
  struct Case {
    std::uint32_t count;
    std::string label;
    std::string tooltip;
  };
  // The drawn label stops at two digits: 99 stays "99" and 100 becomes "99+", while the tooltip
  // still says 100. A count of 0 leaves label and description empty and the tooltip as the bare
  // name.
  const Case cases[] = {
      {0, "", "Ombrel"},
      {1, "1", "Ombrel (읽지 않은 메시지 1개)"},
      {99, "99", "Ombrel (읽지 않은 메시지 99개)"},
      {100, "99+", "Ombrel (읽지 않은 메시지 100개)"},
      {kMaxBadgeCount, "99+", "Ombrel (읽지 않은 메시지 1000000개)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    const platform::Badge badge = badge_for(c.count, "Ombrel");
    EXPECT_EQ(badge.count, c.count);
    EXPECT_EQ(badge.label, c.label);
    EXPECT_EQ(badge.tooltip, c.tooltip);
    // The exact count is always told, whatever the drawn label can hold.
    EXPECT_EQ(badge.description,
              c.count ? "읽지 않은 메시지 " + std::to_string(c.count) + "개" : "");
  }
}

TEST(Badge, CountsThePageMaySend) {
  const std::string prefix = "invalid args `count` for command `set_badge_count`: ";
  // An outcome starting with "!" is an error text; without it, it is the count that was read.
  // 1000001 fits 32 bits and fails at the badge limit, whereas 4294967296 already fails as a u32
  // and so gets another text. Nothing is converted: 2.5 is not rounded and the string "3" is not
  // read as a number.
  const std::pair<Json, std::string> cases[] = {
      {{{"count", 0}}, "0"},
      {{{"count", 7}}, "7"},
      {{{"count", 1000000}}, "1000000"},
      {{{"count", 1000001}}, "!" + prefix + "a badge count is at most 1000000"},
      {{{"count", 4294967296LL}},
       "!" + prefix + "invalid type: integer `4294967296`, expected u32"},
      {{{"count", -1}}, "!" + prefix + "invalid type: integer `-1`, expected u32"},
      {{{"count", 2.5}}, "!" + prefix + "invalid type: floating point `2.5`, expected u32"},
      {{{"count", "3"}}, "!" + prefix + "invalid type: string, expected u32"},
      {{{"count", true}}, "!" + prefix + "invalid type: boolean `true`, expected u32"},
      {{{"count", nullptr}}, "!" + prefix + "invalid type: null, expected u32"},
      {Json::object(),
       "!invalid args `count` for command `set_badge_count`: command "
       "set_badge_count missing required key count"},
  };
  for (const auto& [payload, outcome] : cases) {
    SCOPED_TRACE(payload.dump());
    auto count = read_badge_count(payload);
    EXPECT_EQ(count ? std::to_string(*count) : "!" + count.error(), outcome);
  }
}

struct AttentionFixture : ::testing::Test {
  platform::fake::FakeWindowSystem windows;
  std::shared_ptr<platform::fake::FakeBadgeDisplay> display =
      std::make_shared<platform::fake::FakeBadgeDisplay>();
  // Members are built in the order they are declared, and this one uses display and windows, so it
  // has to stay below them. It holds windows as a plain pointer; since members are destroyed in
  // reverse order, the service goes first.
  runtime::Service service =
      factory({.display = display, .windows = &windows, .tray_tooltip = "Ombrel"})();
  platform::fake::FakeWindow* main = nullptr;

  // The window is made after the service, so the service cannot have looked it up when it was
  // built. Calls recorded during creation are cleared so that a test counts its own. main is a
  // plain pointer into the window list and is valid only while the window stays there.
  void SetUp() override {
    windows.create({}, {});
    main = windows.windows.back().get();
    main->calls.clear();
  }
  // The reply's JSON, or "!" + its error text.
  std::string call(const std::string& name, Json args = Json::object()) {
    runtime::CommandCall c;
    c.command = "plugin:attention|" + name;
    c.payload = std::move(args);
    std::optional<runtime::CommandReply> reply;
    // The handler has to answer before it returns, or the result is "unanswered". A second answer
    // fails the test, because every command owes its caller exactly one.
    service.commands.at(name)(c, [&](runtime::CommandReply r) {
      EXPECT_FALSE(reply) << "answered twice";
      reply = std::move(r);
    });
    if (!reply) return "unanswered";
    const Json body = Json::parse(std::get<std::string>(reply->body));
    return reply->ok ? body.dump() : "!" + body.get<std::string>();
  }
  // The fake records a badge even when showing it fails, so these are the attempts and not just
  // the successes.
  std::vector<std::uint32_t> shown_counts() const {
    std::vector<std::uint32_t> counts;
    for (const auto& b : display->shown) counts.push_back(b.count);
    return counts;
  }
};

TEST_F(AttentionFixture, TheBadgeIsShownOncePerChangeAndTakenAwayAtExit) {
  EXPECT_EQ(call("set_badge_count", {{"count", 3}}), "null");
  EXPECT_EQ(call("set_badge_count", {{"count", 3}}), "null");
  EXPECT_EQ(call("set_badge_count", {{"count", 120}}), "null");
  EXPECT_EQ(call("set_badge_count", {{"count", -2}}).substr(0, 1), "!");
  // Four calls leave two shows: the second 3 changes nothing, and -2 is refused before it reaches
  // the display.
  EXPECT_EQ(shown_counts(), (std::vector<std::uint32_t>{3, 120}));
  EXPECT_EQ(display->shown.back(), badge_for(120, "Ombrel"));

  // The dock would keep the count of a program that is gone.
  ASSERT_TRUE(service.exit);
  platform::fake::FakeEventLoop loop;
  struct NoHost : runtime::ServiceHost {
    platform::fake::FakeEventLoop& l;
    platform::fake::FakeWindowSystem& w;
    NoHost(platform::fake::FakeEventLoop& l, platform::fake::FakeWindowSystem& w) : l(l), w(w) {}
    void emit(std::string_view, const Json&) override {}
    std::shared_ptr<runtime::ResourceTable> resources(std::string_view) const override {
      return nullptr;
    }
    std::expected<runtime::Channel, std::string> channel(const runtime::CommandCall&,
                                                         std::string_view) const override {
      return std::unexpected("none");
    }
    void prime_page(const runtime::CommandCall&) const override {}
    platform::EventLoop& loop() override { return l; }
    platform::WindowSystem& windows() override { return w; }
    void second_start_arrived(const runtime::SecondStart&) override {}
    void exit_clean_up() override {}
    void end_now(int) override {}
    void end_process(int) override {}
  } host(loop, windows);
  service.exit(host);
  // Taking the badge away is a show with count 0, so it adds an entry to the record.
  EXPECT_EQ(shown_counts(), (std::vector<std::uint32_t>{3, 120, 0}));
  EXPECT_EQ(display->shown.back().tooltip, "Ombrel");
  service.exit(host);  // nothing shown any more: nothing to take away
  EXPECT_EQ(display->shown.size(), 3u);
}

TEST_F(AttentionFixture, ADisplayFailureIsTheCallsErrorAndTheSameCountTriesAgain) {
  display->fail = "no session bus";
  EXPECT_EQ(call("set_badge_count", {{"count", 2}}), "!cannot show the badge: no session bus");
  display->fail.reset();
  EXPECT_EQ(call("set_badge_count", {{"count", 2}}), "null");
  // Both calls reached the display. If the failed 2 were remembered as shown, the second call
  // would look like no change and answer null with no badge on the screen.
  EXPECT_EQ(shown_counts(), (std::vector<std::uint32_t>{2, 2}));

  // Without a display the command still exists and answers with an error, so the page gets a reply
  // on such a desktop too.
  runtime::Service bare = factory({.display = nullptr, .windows = &windows, .tray_tooltip = ""})();
  runtime::CommandCall c;
  c.payload = Json{{"count", 1}};
  runtime::CommandReply reply;
  bare.commands.at("set_badge_count")(c, [&](runtime::CommandReply r) { reply = std::move(r); });
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(std::get<std::string>(reply.body), "\"no badge on this desktop\"");
}

TEST_F(AttentionFixture, AttentionIsAskedOnlyForAVisibleWindowInTheBackground) {
  struct Case {
    const char* what;
    bool shown;
    bool focused;
    bool asked;
  };
  const Case cases[] = {
      {"in the background", true, false, true},
      {"focused", true, true, false},
      {"closed to the tray", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    main->calls.clear();
    // The fake keeps visibility in two places, and both are set so that they agree.
    main->shown = main->geometry.visible = c.shown;
    main->geometry.focused = c.focused;
    EXPECT_EQ(call("request_attention"), "null");
    EXPECT_EQ(std::ranges::count(main->calls, std::string("attention")), c.asked ? 1 : 0);
  }

  main->geometry.focused = false;
  // The last row left the window hidden. Without this the request would be skipped and the failure
  // never reached.
  main->shown = true;
  main->fail_requests = true;
  EXPECT_EQ(call("request_attention"), "!cannot ask for attention: attention failed");
  // This destroys the window, so main must not be used from here on.
  windows.windows.clear();
  EXPECT_EQ(call("request_attention"), "!the window main is gone");
}

}  // namespace
}  // namespace ombrel::services::attention
