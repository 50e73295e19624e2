/*
 * Calls the window and webview commands by name, as table entries, and compares their JSON replies
 * with the state of one fake window. The fixture creates that window on a desk of two screens, and
 * call() hides the reply callback so a test reads a success flag and a value. Tests change the
 * fake's geometry directly to provoke other answers.
 */
#include <gtest/gtest.h>

#include "platform/fake/desktop.h"
#include "src/lib/window_commands.h"

namespace ombrel::app {
namespace {

using runtime::Json;

struct WindowCommands : ::testing::Test {
  platform::fake::FakeWindowSystem windows;
  platform::fake::FakeWindow* main = nullptr;
  // Both tables are built from windows, which therefore has to be declared before them.
  runtime::CommandTable window = window_commands(windows);
  // With false here, the devtools toggle answers with the refusal checked in the last test.
  runtime::CommandTable webview = webview_commands(windows, false);

  void SetUp() override {
    platform::WindowOptions o;
    windows.create(o, {});
    // A borrowed pointer: the window system owns the window.
    main = windows.windows.back().get();
    main->geometry.screens = {{"left", {0, 0}, {1920, 1080}, 1},
                              {"right", {1920, 0}, {2560, 1440}, 1.5}};
    // The 1180 by 780 window at (2000, 100) lies wholly on the right screen, which spans x from
    // 1920 to 4480. That is why current_monitor answers "right".
    main->geometry.outer = {2000, 100};
  }
  // The reply is read as soon as the handler returns, so this suits only commands that answer
  // before returning. An unknown name throws from at(), and a body that is not a string throws
  // from std::get.
  std::pair<bool, Json> call(runtime::CommandTable& table, const std::string& name,
                             Json args = Json::object()) {
    runtime::CommandCall c;
    c.payload = std::move(args);
    runtime::CommandReply reply;
    table.at(name)(c, [&](runtime::CommandReply r) { reply = std::move(r); });
    return {reply.ok, Json::parse(std::get<std::string>(reply.body))};
  }
};

TEST_F(WindowCommands, QueriesAnswerFromTheWindow) {
  // The window's own scale factor is 1.0 although its screen has 1.5, so the two answers cannot be
  // mixed up unnoticed.
  const std::pair<const char*, Json> cases[] = {
      {"title", "Ombrel"},
      {"inner_size", {{"width", 1180}, {"height", 780}}},
      {"outer_position", {{"x", 2000}, {"y", 100}}},
      {"scale_factor", 1.0},
      {"is_maximized", false},
      {"is_visible", true},
      {"is_fullscreen", false},
      {"is_resizable", true},
      {"get_all_windows", Json::array({"main"})},
      {"current_monitor",
       {{"name", "right"},
        {"position", {{"x", 1920}, {"y", 0}}},
        {"size", {{"width", 2560}, {"height", 1440}}},
        {"scaleFactor", 1.5}}},
  };
  for (const auto& [name, expected] : cases) {
    auto [ok, value] = call(window, name);
    EXPECT_TRUE(ok) << name;
    EXPECT_EQ(value, expected) << name;
  }
  EXPECT_EQ(call(window, "available_monitors").second.size(), 2u);
  EXPECT_EQ(call(window, "monitor_from_point", {{"x", 10}, {"y", 10}}).second["name"], "left");
  EXPECT_EQ(call(window, "monitor_from_point", {{"x", -10}, {"y", 10}}).second, nullptr);
  // A point no integer holds is on no monitor.
  EXPECT_EQ(call(window, "monitor_from_point", {{"x", 1e300}, {"y", 10}}).second, nullptr);
  EXPECT_EQ(call(webview, "get_all_webviews").second,
            Json::parse(R"([{"label": "main", "windowLabel": "main"}])"));
  EXPECT_EQ(call(webview, "webview_size").second, (Json{{"width", 1180}, {"height", 780}}));
}

TEST_F(WindowCommands, ToggleMaximizeAndErrors) {
  EXPECT_TRUE(call(window, "internal_toggle_maximize").first);
  EXPECT_TRUE(main->geometry.maximized);
  call(window, "internal_toggle_maximize");
  EXPECT_FALSE(main->geometry.maximized);

  // Makes just the named query fail, to show that the window's error text becomes the reply.
  main->geometry.fail = {"is_maximized"};
  EXPECT_EQ(call(window, "is_maximized").second, "is_maximized failed");
  // Calls without a label reach the main window; an explicit one has to match.
  EXPECT_EQ(call(window, "title", {{"label", "other"}}).second, "window not found: other");
  // These names are in the table, or at() would throw, yet they answer with an error that mentions
  // the command.
  for (const char* name : {"activity_name", "scene_identifier"}) {
    auto [ok, text] = call(window, name);
    EXPECT_FALSE(ok);
    EXPECT_NE(text.get<std::string>().find(name), std::string::npos);
  }
  EXPECT_EQ(call(webview, "internal_toggle_devtools").second,
            "developer tools are not available in this build");
}

}  // namespace
}  // namespace ombrel::app
