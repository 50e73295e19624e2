// The main-thread rule, checked: a main-thread-only call made from another thread stops a
// checking build with a message that names the call and the thread.
#include <gtest/gtest.h>

#include <atomic>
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
    return Application({loop, windows, trays, shell, [this](int code) { ended = code; }},
                       std::move(options));
  }

  FakeEventLoop loop;
  FakeWindowSystem windows;
  FakeTrayHost trays;
  FakeShell shell;
  std::atomic<int> ended{-1};  // the code the process was ended with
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
      {"WindowFrame::inner_size", [&] { (void)windows.windows[0]->frame()->inner_size(); }},
      {"WindowFrame::set_decorated",
       [&] { (void)windows.windows[0]->frame()->set_decorated(false); }},
      {"WebView::evaluate", [&] { windows.windows[0]->webview().evaluate("1"); }},
      {"TrayHost::create", [&] { (void)trays.create({}); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(std::thread(c.call).join(), message_for(c.where)) << c.where;
  }
}

// Each host member, called from a worker, does what its header says: a main-thread one stops
// with the check's message; an any-thread one returns, and what it owes the main thread
// happens there.
TEST_F(MainThreadOnly, EachHostMemberFromAWorkerKeepsItsHeadersWord) {
  using Host = runtime::ServiceHost;
  const runtime::CommandCall call;
  const struct {
    const char* member;
    const char* stops_at;  // null: any thread
    std::function<void(Host&)> call;
  } main_only[] = {
      {"resources", "Application::resources", [](Host& h) { (void)h.resources("main"); }},
      {"second_start_arrived", "Application::second_start_arrived",
       [](Host& h) {
         h.second_start_arrived({{"ombrel"}, "/", ""});
       }},
      {"exit_clean_up", "Application::clean_up", [](Host& h) { h.exit_clean_up(); }},
      {"end_now", "Application::clean_up", [](Host& h) { h.end_now(3); }},
  };
  for (const auto& c : main_only) {
    EXPECT_DEATH(
        {
          Application app = make();
          loop.post([&] { loop.spawn([&] { c.call(app); }); });
          app.run();
        },
        message_for(c.stops_at))
        << c.member;
  }

  Application app = make();
  std::atomic<bool> posted_ran_on_main{false};
  std::atomic<platform::WindowSystem*> reached{nullptr};
  std::atomic<int> good_channel{-1}, bad_channel{-1};
  const struct {
    const char* member;
    std::function<void(Host&)> call;
  } any_thread[] = {
      {"emit", [](Host& h) { h.emit("ombrel://canopy", runtime::Json::object()); }},
      {"channel",
       [&](Host& h) {
         good_channel = h.channel(call, "__CHANNEL__:7").has_value();
         bad_channel = h.channel(call, "no channel").has_value();
       }},
      {"prime_page", [&](Host& h) { h.prime_page(call); }},
      {"loop",
       [&](Host& h) { h.loop().post([&] { posted_ran_on_main = loop.on_main_thread(); }); }},
      {"windows", [&](Host& h) { reached = &h.windows(); }},
      {"end_process", [](Host& h) { h.end_process(5); }},
  };
  std::atomic<int> returned{0};
  loop.post([&] {
    for (const auto& c : any_thread) {
      loop.spawn([&] {
        c.call(app);
        ++returned;
      });
    }
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(returned, static_cast<int>(std::size(any_thread)));
  EXPECT_TRUE(posted_ran_on_main);
  EXPECT_EQ(reached, &windows);
  EXPECT_EQ(good_channel, 1);
  EXPECT_EQ(bad_channel, 0);
  EXPECT_EQ(ended, 5);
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
