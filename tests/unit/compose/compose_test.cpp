#include "src/compose.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ombrel/build_settings.h"
#include "platform/fake/credential_store.h"
#include "platform/fake/desktop.h"
#include "platform/fake/instance.h"
#include "platform/fake/login_start.h"
#include "platform/fake/notifier.h"
#include "services/single_instance/handoff.h"
#include "tests/unit/bare_context.h"

namespace ombrel::compose {
namespace {

// The composed services over the fakes, with the files their hooks write kept in a folder of
// the test's own.
struct ComposedFixture : ::testing::Test {
  platform::fake::FakeEventLoop loop;
  platform::fake::FakeWindowSystem windows;
  platform::fake::FakeTrayHost trays;
  platform::fake::FakeShell shell;
  // Shared with the backends, so a test can call the receiver installed on it and read its release
  // count.
  std::shared_ptr<platform::fake::FakeInstanceGuard> guard =
      std::make_shared<platform::fake::FakeInstanceGuard>();
  std::filesystem::path folder;
  std::string saved_config_home;

  void SetUp() override {
    // The test's name in the path keeps the folders of this fixture's tests apart even when the
    // seed is the same.
    folder =
        std::filesystem::temp_directory_path() /
        ("ombrel-compose-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(folder);
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* home = std::getenv("XDG_CONFIG_HOME")) saved_config_home = home;
    setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  }
  void TearDown() override {
    // An empty saved value stands for both unset and empty; the XDG rules treat these alike, so
    // unsetting suits both.
    if (saved_config_home.empty()) {
      unsetenv("XDG_CONFIG_HOME");
    } else {
      setenv("XDG_CONFIG_HOME", saved_config_home.c_str(), 1);
    }
    std::error_code ec;
    // The error_code overload reports failure without throwing, so a leftover folder does not fail
    // the test.
    std::filesystem::remove_all(folder, ec);
  }

  Backends backends() {
    return {.loop = loop,
            .windows = windows,
            .shell = shell,
            .credentials = std::make_shared<platform::FakeCredentialStore>(),
            .notifier = std::make_shared<platform::fake::FakeNotifier>(),
            .guard = guard,
            .registrar = std::make_shared<platform::fake::FakeSchemeRegistrar>(),
            .http = nullptr,
            .programs = {},
            .user_folders = {},
            .args = args,
            .exe_dir = "/opt/ombrel",
            .login_start = login_start};
  }

  app::StartupOptions options() {
    app::StartupOptions options;
    options.make_context = tests::bare_shell_context;
    options.report = [](std::string_view line) { ADD_FAILURE() << line; };
    add_services(options, backends());
    return options;
  }

  // The whole start-up options, the hidden start included.
  app::StartupOptions started() {
    app::StartupOptions options = startup_options(backends());
    options.make_context = tests::bare_shell_context;
    options.report = [](std::string_view line) { ADD_FAILURE() << line; };
    return options;
  }

  std::vector<std::string> args = {"/opt/ombrel/ombrel"};
  std::shared_ptr<platform::fake::FakeLoginStart> login_start =
      std::make_shared<platform::fake::FakeLoginStart>(platform::LoginStart::Form::RunValue);
};

// The web inspector is a test build's, never a release's.
TEST_F(ComposedFixture, TheInspectorIsOnInTestBuildsOnly) {
  EXPECT_EQ(startup_options(backends()).web_context.inspector, settings::kTestBuild);
}

TEST_F(ComposedFixture, EveryServiceHasAFactoryAndRunsInTheFixedOrder) {
  const app::StartupOptions composed = options();
  const std::vector<std::string> order(kServiceOrder.begin(), kServiceOrder.end());
  EXPECT_EQ(composed.service_order, order);
  std::vector<std::string> ids;
  for (const auto& [id, make] : composed.services) {
    EXPECT_TRUE(make) << id;
    ids.push_back(id);
  }
  std::vector<std::string> sorted = order;
  std::ranges::sort(sorted);
  // The ids are compared as iterated, so the services must come in ascending id order; a missing
  // or extra id fails as well.
  EXPECT_EQ(ids, sorted);
}

TEST_F(ComposedFixture, AHandoffReachesTheDeepLinkAndBringsTheWindowForward) {
  app::Application application(
      {loop, windows, trays, shell, [](int code) { ADD_FAILURE() << "ended with " << code; }},
      options());
  runtime::CommandReply current{false, std::string("not called")};
  loop.post([&] {
    ASSERT_TRUE(guard->receiver);
    ASSERT_FALSE(windows.windows.empty());
    windows.windows[0]->calls.clear();
    guard->receiver(services::single_instance::HandoffPayload{
        "/home/a", {"/opt/ombrel/ombrel", "ombrel://chat/42"}, "tok-c"}
                        .encode());
    const runtime::CommandHandler* get =
        application.bridge()->builtin_command("deep-link", "get_current");
    ASSERT_NE(get, nullptr);
    (*get)(runtime::CommandCall{}, [&](runtime::CommandReply r) { current = std::move(r); });
  });
  EXPECT_EQ(application.run(), 0);
  EXPECT_TRUE(current.ok);
  EXPECT_EQ(std::get<std::string>(current.body), R"(["ombrel://chat/42"])");
  const auto& calls = windows.windows[0]->calls;
  for (const char* call : {"token tok-c", "unminimize", "show", "focus"}) {
    EXPECT_NE(std::ranges::find(calls, call), calls.end()) << call;
  }
  EXPECT_EQ(guard->released, 1);
}

// The shorter waits of the end-to-end runs: test builds take them from the environment, every
// other build (the program as shipped) keeps its own whatever the environment says.
TEST(TestTimings, OnlyTestBuildsShortenTheStoreCallLimitAndTheRetries) {
  struct Case {
    const char* call_ms;
    const char* divisor;
    long want_call_ms;  // in a test build
    long want_first_step_ms;
  };
  const std::vector<Case> cases = {
      {"5000", "4", 5000, 500},
      {"100", "100", 100, 20},
      // Out of range, or not a whole number: the program's own.
      {"99", "0", 25000, 2000},
      {"25001", "101", 25000, 2000},
      {"5000ms", "4.5", 25000, 2000},
      {"", "-4", 25000, 2000},
      {" 5000", "+4", 25000, 2000},
  };
  const app::SessionLaneLimits shipped_limits;
  const app::RetryTimes shipped_times;
  for (const auto& c : cases) {
    setenv("OMBREL_TEST_SESSION_CALL_MS", c.call_ms, 1);
    setenv("OMBREL_TEST_RETRY_DIVISOR", c.divisor, 1);
    const app::SessionLaneLimits limits = session_lane_limits();
    const app::RetryTimes times = offline_retry_times();
    if constexpr (settings::kTestBuild) {
      EXPECT_EQ(limits.call.count(), c.want_call_ms) << c.call_ms;
      EXPECT_EQ(times.steps[0].count(), c.want_first_step_ms) << c.divisor;
    } else {
      EXPECT_EQ(limits.call, shipped_limits.call) << c.call_ms;
      EXPECT_EQ(times.steps, shipped_times.steps) << c.divisor;
      EXPECT_EQ(times.settle, shipped_times.settle) << c.divisor;
    }
    // Nothing else moves.
    EXPECT_EQ(limits.settle, shipped_limits.settle);
    EXPECT_EQ(limits.waiting, shipped_limits.waiting);
  }
  unsetenv("OMBREL_TEST_SESSION_CALL_MS");
  unsetenv("OMBREL_TEST_RETRY_DIVISOR");
  EXPECT_EQ(session_lane_limits().call.count(), 25000);
  EXPECT_EQ(offline_retry_times().steps, shipped_times.steps);
}

// A start at login stays in the tray: the window is made and loads hidden, a saved visible
// state does not show it; the tray's "show" does, and so does a second start.
TEST_F(ComposedFixture, AStartAtLoginWaitsHiddenUntilOpened) {
  std::filesystem::create_directories(folder / "app.ombrel.desktop");
  std::ofstream(folder / "app.ombrel.desktop" / ".window-state.json")
      << R"({"main":{"width":900,"height":700,"x":10,"y":20,"prev_x":10,"prev_y":20,)"
      << R"("maximized":false,"visible":true,"decorated":true,"fullscreen":false}})";
  for (const bool by_tray : {true, false}) {
    SCOPED_TRACE(by_tray ? "the tray" : "a second start");
    args = {"/opt/ombrel/ombrel", "--at-login"};
    loop.exit_code.reset();
    platform::fake::FakeWindowSystem hidden_windows;
    platform::fake::FakeTrayHost hidden_trays;
    auto guarded = std::make_shared<platform::fake::FakeInstanceGuard>();
    guard = guarded;
    std::vector<std::string> before;
    bool hidden_after_setup = false;
    app::StartupOptions composed = started();
    EXPECT_TRUE(composed.start_hidden);
    app::Application application(
        {loop, hidden_windows, hidden_trays, shell, [](int code) { ADD_FAILURE() << code; }},
        std::move(composed));
    loop.post([&] {
      ASSERT_EQ(hidden_windows.windows.size(), 1u);
      auto& window = *hidden_windows.windows[0];
      EXPECT_FALSE(window.options.shown);
      hidden_after_setup = !window.visible();
      before = window.calls;
      // The saved size is put back all the same.
      EXPECT_EQ(window.geometry.inner, (platform::PhysicalSize{900, 700}));
      if (by_tray) {
        ASSERT_EQ(hidden_trays.created.size(), 2u);
        hidden_trays.created[1].on_menu("show");
      } else {
        guarded->receiver(
            services::single_instance::HandoffPayload{"/home/a", {"/opt/ombrel/ombrel"}, ""}
                .encode());
      }
      EXPECT_TRUE(window.visible());
      loop.request_exit(0);
    });
    EXPECT_EQ(application.run(), 0);
    EXPECT_TRUE(hidden_after_setup);
    EXPECT_EQ(std::ranges::find(before, "show"), before.end());
  }
  // Without the argument the window is made shown, as ever.
  args = {"/opt/ombrel/ombrel"};
  EXPECT_FALSE(started().start_hidden);
}

TEST(UpdateArguments, ALoginStartsMarkIsNotRelaunched) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(update_arguments({"/usr/bin/ombrel-desktop", "--at-login"}),
            Args{"/usr/bin/ombrel-desktop"});
  EXPECT_EQ(update_arguments({"ombrel.exe", "--at-login", "ombrel://chat/1", "--at-login"}),
            (Args{"ombrel.exe", "ombrel://chat/1"}));
  EXPECT_EQ(update_arguments({"--at-login"}), Args{"--at-login"});  // the path itself
  EXPECT_EQ(update_arguments({}), Args{});
}

// The page's start-at-login commands reach the composed backend.
TEST_F(ComposedFixture, StartAtLoginCommandsReachTheBackend) {
  app::Application application(
      {loop, windows, trays, shell, [](int code) { ADD_FAILURE() << "ended with " << code; }},
      options());
  std::vector<std::string> answers;
  loop.post([&] {
    const runtime::CommandHandler* set =
        application.bridge()->builtin_command("login-start", "set_enabled");
    const runtime::CommandHandler* get =
        application.bridge()->builtin_command("login-start", "is_enabled");
    ASSERT_TRUE(set && get);
    runtime::CommandCall on;
    on.payload = runtime::Json{{"enabled", true}};
    auto keep = [&](runtime::CommandReply r) { answers.push_back(std::get<std::string>(r.body)); };
    (*set)(on, keep);
    (*get)(runtime::CommandCall{}, keep);
    loop.settle();
    loop.request_exit(0);
  });
  EXPECT_EQ(application.run(), 0);
  EXPECT_EQ(answers, (std::vector<std::string>{"null", "true"}));
  EXPECT_EQ(login_start->record, "\"C:\\Ombrel\\ombrel.exe\" --at-login");
}

}  // namespace
}  // namespace ombrel::compose
