/*
 * Runs the application against a fake event loop, window system, tray host and shell, then checks
 * what each fake recorded. A test sets up the fakes and the service map, calls make(), may post
 * work to the loop, and calls run(), which carries out the build, the posted work and the exit.
 * Three logs in the fixture take the end codes, the reported lines and the service events, so
 * order can be compared as plain lists. Services must be registered before make(), which copies
 * the map, while posted tasks may refer to things that exist only once run() is under way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/fake/desktop.h"
#include "src/compose.h"
#include "src/lib/app.h"
#include "tests/unit/bare_context.h"

namespace ombrel::app {
namespace {

using platform::fake::FakeEventLoop;
using platform::fake::FakeShell;
using platform::fake::FakeTrayHost;
using platform::fake::FakeWindow;
using platform::fake::FakeWindowSystem;
using runtime::Service;
using runtime::ServiceFactory;
using runtime::ServiceHost;

// The callbacks given to the application and its services capture this fixture, so it has to
// outlive them. It does, because every Application here is a local of a test body.
struct StartupFixture : ::testing::Test {
  FakeEventLoop loop;
  FakeWindowSystem windows;
  FakeTrayHost trays;
  FakeShell shell;
  // Codes handed to the callback that ends the process. Recording them lets the test go on, and an
  // empty list means run() came back by the ordinary return path.
  std::vector<int> ended;
  std::vector<std::string> reported;
  std::vector<std::string> events;
  std::map<std::string, ServiceFactory, std::less<>> services;

  Application make() {
    StartupOptions options;
    options.make_context = tests::bare_shell_context;
    options.make_commands = [](QuitHooks) { return runtime::CommandTable{}; };
    options.services = services;
    // The order comes from the real composition, not from the map, which would iterate its ids
    // alphabetically.
    options.service_order.assign(compose::kServiceOrder.begin(), compose::kServiceOrder.end());
    options.report = [this](std::string_view line) { reported.emplace_back(line); };
    return Application({loop, windows, trays, shell, [this](int code) { ended.push_back(code); }},
                       std::move(options));
  }

  // The id and the flag are captured by value because the factory and its setup hook run long
  // after this call returns. The event is logged before the failure is returned, so a failing
  // service still leaves a trace, and its tray count shows how far startup had come: trays=1 means
  // the declared icon exists and the setup icon does not.
  ServiceFactory recording(std::string id, bool fail = false) {
    return [this, id, fail] {
      Service s;
      s.setup = [this, id, fail](ServiceHost&) -> std::expected<void, std::string> {
        events.push_back("setup " + id + " trays=" + std::to_string(trays.created.size()));
        if (fail) return std::unexpected(id + " broke");
        return {};
      };
      return s;
    };
  }
};

TEST_F(StartupFixture, BuildsTheMainWindowAndBothTrayIconsThenCleansUp) {
  Application app = make();
  EXPECT_EQ(app.run(), 0);
  EXPECT_TRUE(ended.empty());
  EXPECT_TRUE(reported.empty());

  ASSERT_EQ(windows.windows.size(), 1u);
  FakeWindow& w = *windows.windows[0];
  EXPECT_EQ(w.options.label, "main");
  EXPECT_EQ(w.options.title, "Ombrel");
  EXPECT_EQ(w.options.inner.width, 1180);
  EXPECT_EQ(w.options.inner.height, 780);
  EXPECT_EQ(w.options.min_inner.width, 380);
  EXPECT_EQ(w.options.min_inner.height, 560);
  EXPECT_TRUE(w.options.centred);
  EXPECT_EQ(w.view.loaded, std::vector<std::string>{start_address()});
  EXPECT_EQ(w.view.options.message_channel, "ombrel");
  EXPECT_FALSE(w.view.options.document_start_scripts.empty());
  ASSERT_TRUE(w.view.options.on_navigation);
  ASSERT_TRUE(w.view.options.open_external);
  // The navigation hook only returns a verdict; the opening is a separate hook, called below by
  // the test itself.
  EXPECT_EQ(w.view.options.on_navigation(start_address()), platform::NavigationVerdict::kLoad);
  EXPECT_EQ(w.view.options.on_navigation("https://elsewhere.example/"),
            platform::NavigationVerdict::kOpenExternally);
  EXPECT_TRUE(shell.calls.empty());  // deciding opens nothing
  w.view.options.open_external("https://elsewhere.example/");
  EXPECT_EQ(shell.calls, std::vector<std::string>{"default https://elsewhere.example/"});

  ASSERT_TRUE(windows.context);
  EXPECT_TRUE(windows.context->schemes.contains("ipc"));

  // Declared icon while building, setup icon after the window; both gone at
  // exit.
  ASSERT_EQ(trays.created.size(), 2u);
  // The pixels tell which image each icon took: 5, 6, 7, 8 is the tray image of
  // bare_shell_context, and 1, 2, 3, 4 is its window icon.
  EXPECT_EQ(trays.created[0].tooltip, "Ombrel");
  EXPECT_TRUE(
      std::ranges::equal(trays.created[0].image.rgba, std::vector<std::uint8_t>{5, 6, 7, 8}));
  EXPECT_EQ(trays.created[1].menu.size(), 2u);
  EXPECT_TRUE(
      std::ranges::equal(trays.created[1].image.rgba, std::vector<std::uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(trays.removed.size(), 2u);
  EXPECT_FALSE(w.visible());
}

// Alphabetical order would give opener, single-instance, updater, so the expected sequence can
// come only from the composition's order.
TEST_F(StartupFixture, ServicesAreSetUpInTheFixedOrderAfterTheDeclaredIcon) {
  services["opener"] = recording("opener");
  services["single-instance"] = recording("single-instance");
  services["updater"] = recording("updater");
  Application app = make();
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"setup single-instance trays=1",
                                              "setup updater trays=1", "setup opener trays=1"}));
}

// A later start reaches every service's hook in the composition's order, each before the main
// window comes forward (the deep link is with the page before the window is).
TEST_F(StartupFixture, SecondStartHooksRunInServiceOrderBeforeTheWindowComesForward) {
  for (const char* id : {"opener", "deep-link", "updater"}) {
    // The init capture makes a string of the pointer, which the concatenation in the hook needs
    // and which lives on after this loop pass.
    services[id] = [this, id = std::string(id)] {
      Service s;
      s.second_start = [this, id](ServiceHost&, const runtime::SecondStart& start) {
        // The number of window calls so far is part of the event: 0 proves that the hook ran
        // before the window was touched.
        events.push_back(id + " " + start.args.back() + " " + start.cwd + " " +
                         start.activation_token + " window calls " +
                         std::to_string(windows.windows.at(0)->calls.size()));
      };
      return s;
    };
  }
  Application app = make();
  loop.post([&] {
    // Drops whatever calls startup made on the window, so that the counts and the final list cover
    // the second start alone.
    windows.windows.at(0)->calls.clear();
    app.second_start_arrived({{"/opt/ombrel", "ombrel://chat/1"}, "/home/a", "tok-1"});
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(events,
            (std::vector<std::string>{"deep-link ombrel://chat/1 /home/a tok-1 window calls 0",
                                      "updater ombrel://chat/1 /home/a tok-1 window calls 0",
                                      "opener ombrel://chat/1 /home/a tok-1 window calls 0"}));
  // The activation token is passed on first, so the window already has it when it is asked to show
  // and take focus.
  EXPECT_EQ(windows.windows.at(0)->calls,
            (std::vector<std::string>{"token tok-1", "unminimize", "show", "focus"}));
}

// The deep-link service comes before opener in the composition's order, so its failure must keep
// opener's setup from running. The declared icon already exists by then, and the code 1 goes both
// to the caller of run() and to the end callback.
TEST_F(StartupFixture, AFailingServiceStopsTheBuildBeforeAnyWindow) {
  services["deep-link"] = recording("deep-link", true);
  services["opener"] = recording("opener");
  Application app = make();
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(reported,
            std::vector<std::string>{"error while running Ombrel desktop: deep-link broke"});
  EXPECT_EQ(ended, std::vector<int>{1});
  EXPECT_EQ(events, std::vector<std::string>{"setup deep-link trays=1"});
  EXPECT_TRUE(windows.windows.empty());
}

// A window error is reported with the setup prefix, unlike service and tray errors, which carry
// the "error while running" one.
TEST_F(StartupFixture, AWindowFailureFailsTheSetupStep) {
  windows.fail_create = "no display";
  Application app = make();
  app.run();
  EXPECT_EQ(reported, std::vector<std::string>{"Failed to setup app: no display"});
  // Must be an ASSERT, since front() on an empty vector is undefined. Only the first code is
  // compared, which leaves room for later ones.
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.front(), 1);
  EXPECT_EQ(trays.created.size(), 1u);  // the setup icon never came
}

TEST_F(StartupFixture, ATrayFailureFailsTheBuild) {
  trays.fail_create = "no tray";
  Application app = make();
  EXPECT_EQ(app.run(), 1);
  EXPECT_EQ(reported, std::vector<std::string>{"error while running Ombrel desktop: no tray"});
}

TEST_F(StartupFixture, QuitFromTheTrayEndsTheLoopWithZero) {
  // Posted before the application exists: the icon is looked up only when the task runs inside
  // run(), after setup has added the second one.
  loop.post([this] { trays.created[1].on_menu("quit"); });
  Application app = make();
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(loop.exit_code, 0);
  EXPECT_TRUE(ended.empty());
}

// With the loop refusing the exit request, quit() has to remove the icons and end the process
// through the callback instead.
TEST_F(StartupFixture, QuitThatCannotReachTheLoopCleansUpAndEndsWithZero) {
  loop.accept_exit = false;
  Application* self = nullptr;
  // The task holds self by reference, so it sees the address stored below before run() starts, not
  // the null of this moment.
  loop.post([&] { self->quit(); });
  Application app = make();
  self = &app;
  app.run();
  EXPECT_EQ(ended, std::vector<int>{0});
  EXPECT_EQ(trays.removed.size(), 2u);
}

TEST_F(StartupFixture, TheExitCancelsFirstAndDoesNotWaitForStuckWorkers) {
  // A service's exit hook (which cancels its requests) runs before the workers are stopped;
  // a worker still stuck after that ends the process with the loop's code.
  for (bool stuck : {false, true}) {
    // Both passes share the fixture, so the marks of the first are wiped before the second.
    ended.clear();
    loop.stop_calls = 0;
    loop.workers_end = !stuck;
    // Starts at -1 so that the 0 expected below proves two things: the hook ran, and no stop had
    // been asked for by then.
    int stops_at_exit_hook = -1;
    // Assigned anew in each pass because the lambdas refer to that pass's locals.
    services["updater"] = [&] {
      Service s;
      s.exit = [&](ServiceHost&) { stops_at_exit_hook = loop.stop_calls; };
      return s;
    };
    loop.post([this] { loop.request_exit(3); });
    Application app = make();
    EXPECT_EQ(app.run(), 3);
    EXPECT_EQ(stops_at_exit_hook, 0);
    EXPECT_EQ(loop.stop_calls, 1);
    // run() returns 3 either way; only the stuck pass also sends that code to the end callback.
    EXPECT_EQ(ended, stuck ? std::vector<int>{3} : std::vector<int>{});
    loop.exit_code.reset();
  }
}

TEST_F(StartupFixture, CloseRequestIsVetoedAndHides) {
  Application app = make();
  loop.post([this] {
    // False means the close was refused, so the window survives and is merely hidden.
    EXPECT_FALSE(windows.request_close("main"));
    EXPECT_FALSE(windows.windows[0]->visible());
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(windows.windows[0]->calls, std::vector<std::string>{"hide"});
}

}  // namespace
}  // namespace ombrel::app
