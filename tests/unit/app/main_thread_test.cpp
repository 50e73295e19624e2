// The main-thread rule, checked: a main-thread-only call made from another thread stops a
// checking build with a message that names the call and the thread.
#include <gtest/gtest.h>

#include <thread>

#include "platform/fake/desktop.h"
#include "platform/thread_check.h"
#include "src/lib/app.h"
#include "tests/unit/bare_context.h"

namespace ombrel::app {
namespace {

using platform::fake::FakeEventLoop;
using platform::fake::FakeShell;
using platform::fake::FakeTrayHost;
using platform::fake::FakeWindowSystem;

// Thread ids differ by system; the pattern stays within what every gtest regex dialect reads.
constexpr char kMessage[] =
    "ombrel: main-thread-only call %s made on thread .* \\(the main thread is .*\\); a "
    "worker must post it to the main thread";

std::string message_for(const std::string& where) {
  std::string pattern = kMessage;
  pattern.replace(pattern.find("%s"), 2, where);
  return pattern;
}

class MainThreadOnly : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!OMBREL_THREAD_CHECKS) GTEST_SKIP() << "a build without thread checks";
    // The child re-runs the binary up to the statement, so no thread of this one is inherited.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }

  Application make() {
    StartupOptions options;
    options.make_context = tests::bare_shell_context;
    options.make_commands = [](QuitHooks) { return runtime::CommandTable{}; };
    return Application({loop, windows, trays, shell, [](int) {}}, std::move(options));
  }

  FakeEventLoop loop;
  FakeWindowSystem windows;
  FakeTrayHost trays;
  FakeShell shell;
};

// The fault a user met: the exit clean-up run from the update's worker.
TEST_F(MainThreadOnly, TheExitCleanUpFromAWorkerStops) {
  EXPECT_DEATH(
      {
        Application app = make();
        loop.post([&] { loop.spawn([&] { app.exit_clean_up(); }); });
        app.run();
      },
      message_for("Application::clean_up"));
}

TEST_F(MainThreadOnly, WindowAndTrayCallsFromAnotherThreadStop) {
  platform::WindowOptions window;
  window.label = "main";
  platform::WebViewOptions view;
  view.label = "main";
  windows.create(window, view).value();
  struct Case {
    const char* where;
    std::function<void()> call;
  };
  const Case cases[] = {
      {"WindowSystem::hide_all", [&] { windows.hide_all(); }},
      {"WindowSystem::find", [&] { windows.find("main"); }},
      {"Window::show", [&] { (void)windows.windows[0]->show(); }},
      {"WebView::evaluate", [&] { windows.windows[0]->webview().evaluate("1"); }},
      {"TrayHost::create", [&] { (void)trays.create({}); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(std::thread(c.call).join(), message_for(c.where)) << c.where;
  }
}

TEST_F(MainThreadOnly, TheSameCallsOnTheMainThreadPass) {
  Application app = make();
  bool ran = false;
  loop.post([&] {
    (void)windows.windows.at(0)->show();
    windows.hide_all();
    ran = true;
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace ombrel::app
