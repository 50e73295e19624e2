#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ombrel/build_settings.h"
#include "platform/fake/desktop.h"
#include "src/lib/app.h"
#include "src/lib/context.h"
#include "src/lib/offline.h"

namespace ombrel::app {
namespace {

using platform::LoadFailure;
using platform::fake::FakeWebView;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = RetrySchedule::Clock;

const std::string kHost = settings::kWebAppHost;
const std::string kApp = "https://" + kHost + "/chats";

// A clock that moves only when told, and the timers it runs.
struct Recovery {
  Clock::time_point now{};
  std::multimap<Clock::time_point, std::function<void()>> timers;
  FakeWebView view{platform::WebViewOptions{}};
  ShellContext context = make_shell_context();
  // What the failure hook was told, in order.
  std::vector<std::pair<LoadFailure, std::optional<std::size_t>>> told;
  std::shared_ptr<OfflineRecovery> recovery;

  explicit Recovery(RetryTimes times = {})
      : recovery(std::make_shared<OfflineRecovery>(OfflineRecovery::Hooks{
            .serve_page = context.offline_page,
            .page_address = "canopy://localhost/",
            .post_after = [this](milliseconds delay,
                                 std::function<void()> task) { timers.emplace(now + delay, task); },
            .now = [this] { return now; },
            .times = times,
            .failed = [this](LoadFailure why,
                             std::optional<std::size_t> step) { told.emplace_back(why, step); },
        })) {
    recovery->attach(view);
  }

  Clock::duration since_start() const { return now - Clock::time_point{}; }
  // Runs the timers due by `until` in their order, the clock following them.
  void run_until(Clock::time_point until) {
    while (!timers.empty() && timers.begin()->first <= until) {
      auto it = timers.begin();
      now = std::max(now, it->first);
      auto task = std::move(it->second);
      timers.erase(it);
      task();
    }
    now = std::max(now, until);
  }
  void run_for(Clock::duration d) { run_until(now + d); }
  // Runs until the next retry loads, and fails it at once; the time it waited.
  std::optional<Clock::duration> next_retry_refused(Clock::duration limit = seconds(600)) {
    const auto from = now;
    const std::size_t loads = view.loaded.size();
    while (view.loaded.size() == loads && !timers.empty() &&
           timers.begin()->first <= from + limit) {
      run_until(timers.begin()->first);
    }
    if (view.loaded.size() == loads) return std::nullopt;
    EXPECT_TRUE(recovery->load_failed(view.loaded.back(), LoadFailure::kRefused));
    return now - from;
  }
};

struct FailureCase {
  std::string url;
  LoadFailure why;
  bool offline_page;
};

TEST(OfflinePage, ShownOnlyForTheAppUnreachableOverTheNetwork) {
  const std::vector<FailureCase> cases = {
      {kApp, LoadFailure::kRefused, true},
      {kApp, LoadFailure::kUnreachable, true},
      {kApp, LoadFailure::kNameNotResolved, true},
      {kApp, LoadFailure::kTimedOut, true},
      {"https://" + kHost + ":8443/settings?tab=1", LoadFailure::kRefused, true},
      // The engine's own page: a certificate problem is not for a retry to cure, a stopped
      // load is the user's or the policy's, the rest are the server's answer.
      {kApp, LoadFailure::kTls, false},
      {kApp, LoadFailure::kCancelled, false},
      {kApp, LoadFailure::kOther, false},
      // Not the app.
      {"http://" + kHost + "/chats", LoadFailure::kRefused, false},
      {"https://elsewhere.example/", LoadFailure::kRefused, false},
      {"https://x." + kHost + "/", LoadFailure::kRefused, false},
      {"not a url", LoadFailure::kRefused, false},
  };
  for (const auto& c : cases) {
    Recovery r;
    EXPECT_EQ(r.recovery->load_failed(c.url, c.why), c.offline_page) << c.url;
    EXPECT_EQ(r.view.local_pages.size(), c.offline_page ? 1u : 0u) << c.url;
    // Retries only where the page is shown.
    EXPECT_EQ(r.timers.empty(), !c.offline_page) << c.url;
    // The failure hook hears of every one, with a step only where a retry follows.
    const std::optional<std::size_t> step =
        c.offline_page ? std::optional<std::size_t>(0) : std::nullopt;
    EXPECT_EQ(r.told, (decltype(r.told){{c.why, step}})) << c.url;
    if (!c.offline_page) continue;
    const auto& [html, address] = r.view.local_pages[0];
    EXPECT_EQ(address, "canopy://localhost/");
    EXPECT_NE(html.find("Ombrel 를 여는 중…"), std::string::npos);
    EXPECT_NE(html.find("다시 열기"), std::string::npos);
    EXPECT_EQ(r.recovery->waiting_for(), base::parse_url(c.url)->href());
  }
}

TEST(OfflinePage, LinkGoesBackToTheFailedAppAddressOnly) {
  struct Case {
    std::string failed;
    std::string link;  // as written in the page
  };
  const std::vector<Case> cases = {
      {kApp, kApp},
      {"https://" + kHost + "/chats/42?x=1&y=2#m", "https://" + kHost + "/chats/42?x=1&amp;y=2#m"},
      // What the address carries cannot leave the attribute: the parser's escapes, then ours.
      {"https://" + kHost + "/a\"><script>alert(1)</script>",
       "https://" + kHost + "/a%22%3E%3Cscript%3Ealert(1)%3C/script%3E"},
      {"https://" + kHost + "/?q='\"><b>", "https://" + kHost + "/?q=%27%22%3E%3Cb%3E"},
      // Anything but the app goes back to the start address.
      {"https://evil.example/chats", start_address()},
      {"javascript:alert(1)", start_address()},
      {"https://" + kHost + ".evil.example/", start_address()},
  };
  const ShellContext context = make_shell_context();
  for (const auto& c : cases) {
    const std::string page =
        render_offline_page(context.offline_page(), offline_return_address(c.failed));
    ASSERT_FALSE(page.empty()) << c.failed;
    EXPECT_NE(page.find("<a href=\"" + c.link + "\">다시 열기</a>"), std::string::npos)
        << c.failed << "\n"
        << page;
    EXPECT_EQ(page.find("<script"), std::string::npos) << c.failed;
    EXPECT_EQ(page.find("<b>"), std::string::npos) << c.failed;
  }
}

TEST(OfflinePage, CarriesItsPolicyAndItsOwnFreshNonce) {
  const ShellContext context = make_shell_context();
  const platform::SchemeResponse served = context.offline_page();
  const std::string page = render_offline_page(served, kApp);
  const auto policy = served.headers.get("Content-Security-Policy");
  ASSERT_TRUE(policy);
  // The nonce in the style element is the one the policy names.
  const auto at = policy->find("'nonce-");
  ASSERT_NE(at, std::string::npos);
  const std::string nonce(policy->substr(at + 7, policy->find('\'', at + 7) - at - 7));
  EXPECT_NE(page.find("<style nonce=\"" + nonce + "\">"), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\""),
            std::string::npos);
  EXPECT_NE(page.find("script-src"), std::string::npos);
  EXPECT_NE(page.find("object-src &#39;none&#39;"), std::string::npos);
  // Served twice, two nonces.
  EXPECT_NE(render_offline_page(context.offline_page(), kApp), page);
  // Not the page: nothing to show.
  platform::SchemeResponse broken = served;
  broken.status = 500;
  EXPECT_EQ(render_offline_page(broken, kApp), "");
}

TEST(OfflineRetries, BackOffStepsThenEveryMinuteAndBackToTheFirstOnSuccess) {
  Recovery r;
  ASSERT_TRUE(r.recovery->load_failed(kApp, LoadFailure::kRefused));
  std::vector<long> waits;
  for (int i = 0; i < 8; ++i) {
    auto waited = r.next_retry_refused();
    ASSERT_TRUE(waited);
    waits.push_back(std::chrono::duration_cast<milliseconds>(*waited).count());
    EXPECT_EQ(r.view.loaded.back(), kApp);
  }
  EXPECT_EQ(waits, (std::vector<long>{2000, 4000, 8000, 16000, 30000, 60000, 60000, 60000}));

  // The app answers: nothing is retried any more, timers already set included.
  r.run_for(seconds(10));
  r.recovery->load_committed(kApp);
  const std::size_t loads = r.view.loaded.size();
  r.run_for(seconds(3600));
  EXPECT_EQ(r.view.loaded.size(), loads);
  r.recovery->network_changed(true);
  r.run_for(seconds(3600));
  EXPECT_EQ(r.view.loaded.size(), loads);

  // A later outage starts again at the first step.
  ASSERT_TRUE(r.recovery->load_failed(kApp, LoadFailure::kTimedOut));
  EXPECT_EQ(r.next_retry_refused(), seconds(2));
}

TEST(OfflineRetries, DividedTimesKeepTheShapeOfTheBackOffAndOutliveASuccess) {
  struct Case {
    unsigned by;
    std::vector<long> steps;
    long settle;
  };
  const std::vector<Case> cases = {
      {0, {2000, 4000, 8000, 16000, 30000, 60000}, 1000},
      {1, {2000, 4000, 8000, 16000, 30000, 60000}, 1000},
      {4, {500, 1000, 2000, 4000, 7500, 15000}, 250},
      // Never down to nothing, which would retry without pause.
      {1000000, {1, 1, 1, 1, 1, 1}, 1},
  };
  for (const auto& c : cases) {
    const RetryTimes times = RetryTimes{}.divided(c.by);
    std::vector<long> steps;
    for (auto step : times.steps) steps.push_back(step.count());
    EXPECT_EQ(steps, c.steps) << c.by;
    EXPECT_EQ(times.settle.count(), c.settle) << c.by;
  }

  // A schedule over quartered times: the steps, the network's settling, and after the app
  // loaded, a later outage on the same quartered times.
  Recovery r(RetryTimes{}.divided(4));
  ASSERT_TRUE(r.recovery->load_failed(kApp, LoadFailure::kRefused));
  std::vector<long> waits;
  for (int i = 0; i < 7; ++i) {
    auto waited = r.next_retry_refused();
    ASSERT_TRUE(waited);
    waits.push_back(std::chrono::duration_cast<milliseconds>(*waited).count());
  }
  EXPECT_EQ(waits, (std::vector<long>{500, 1000, 2000, 4000, 7500, 15000, 15000}));
  r.recovery->network_changed(true);
  EXPECT_EQ(r.next_retry_refused(), milliseconds(250));
  r.recovery->load_committed(kApp);
  ASSERT_TRUE(r.recovery->load_failed(kApp, LoadFailure::kRefused));
  EXPECT_EQ(r.next_retry_refused(), milliseconds(500));
  // Each failure told with the step its retry waits on.
  ASSERT_GE(r.told.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(r.told[i].second, i);
}

TEST(OfflineRetries, TheNetworkComingBackBringsEveryOtherStepForward) {
  Recovery r;
  ASSERT_TRUE(r.recovery->load_failed(kApp, LoadFailure::kNameNotResolved));
  // Step of 2 s: the word at 0.5 s brings it to 1.5 s (after settling).
  r.run_for(milliseconds(500));
  r.recovery->network_changed(true);
  EXPECT_EQ(r.next_retry_refused(), milliseconds(1000));
  // Step of 4 s, after one brought forward: runs its whole time.
  r.run_for(milliseconds(500));
  r.recovery->network_changed(true);
  EXPECT_EQ(r.next_retry_refused(), milliseconds(3500));
  // Step of 8 s: may be brought forward again; a burst of words settles into one retry.
  r.run_for(seconds(1));
  for (int i = 0; i < 5; ++i) {
    r.recovery->network_changed(true);
    r.run_for(milliseconds(300));
  }
  EXPECT_EQ(r.next_retry_refused(), milliseconds(700));
  // "No network" never brings anything forward.
  r.recovery->network_changed(false);
  EXPECT_EQ(r.next_retry_refused(), seconds(16));
}

TEST(OfflineRetries, AFlappingNetworkMakesAtMostOneRetryPerStep) {
  struct Flap {
    milliseconds period;
  };
  for (const Flap flap : {Flap{milliseconds(200)}, Flap{milliseconds(1500)}, Flap{seconds(3)}}) {
    Recovery r;
    ASSERT_TRUE(r.recovery->load_failed(kApp, LoadFailure::kRefused));
    std::vector<Clock::time_point> retries;
    bool up = false;
    const auto end = r.now + seconds(600);
    auto next_flap = r.now + flap.period;
    while (r.now < end) {
      auto until = std::min(next_flap, end);
      if (!r.timers.empty()) until = std::min(until, r.timers.begin()->first);
      const std::size_t loads = r.view.loaded.size();
      r.run_until(until);
      if (r.view.loaded.size() > loads) {
        retries.push_back(r.now);
        ASSERT_TRUE(r.recovery->load_failed(kApp, LoadFailure::kUnreachable));
        continue;
      }
      if (r.now == next_flap) {
        up = !up;
        r.recovery->network_changed(up);
        next_flap += flap.period;
      }
    }
    // Never closer than the first step, never more often than the plain steps allow twice over,
    // and a step brought forward is followed by one that runs its whole time.
    ASSERT_GE(retries.size(), 2u) << flap.period.count();
    EXPECT_LE(retries.size(), 2 * 14u) << flap.period.count();
    Clock::time_point last{};
    bool last_early = false;
    for (std::size_t i = 0; i < retries.size(); ++i) {
      const auto gap = retries[i] - last;
      const auto full = RetrySchedule::kSteps[std::min(i, RetrySchedule::kSteps.size() - 1)];
      EXPECT_GE(gap, RetrySchedule::kSettle) << flap.period.count() << " retry " << i;
      EXPECT_LE(gap, full) << flap.period.count() << " retry " << i;
      const bool early = gap < full;
      if (last_early) {
        EXPECT_FALSE(early) << flap.period.count() << " retry " << i;
      }
      last_early = early;
      last = retries[i];
    }
  }
}

TEST(OfflineRetries, AStoppedRetryKeepsThePageAndTheRetries) {
  Recovery r;
  ASSERT_TRUE(r.recovery->load_failed(kApp, LoadFailure::kRefused));
  r.run_for(seconds(2));
  ASSERT_EQ(r.view.loaded.size(), 1u);
  // The user's own click replaced our retry; that one fails too.
  EXPECT_FALSE(r.recovery->load_failed(kApp, LoadFailure::kCancelled));
  EXPECT_EQ(r.view.local_pages.size(), 1u);
  EXPECT_EQ(r.next_retry_refused(), seconds(4));
  // A TLS failure of the app while waiting keeps the engine's page and is not retried faster.
  EXPECT_FALSE(r.recovery->load_failed(kApp, LoadFailure::kTls));
}

TEST(OfflineRetries, OurOwnPageCommittingIsNoSuccess) {
  Recovery r;
  ASSERT_TRUE(r.recovery->load_failed(kApp, LoadFailure::kRefused));
  r.recovery->load_committed("canopy://localhost/");
  EXPECT_EQ(r.next_retry_refused(), seconds(2));
  EXPECT_EQ(r.recovery->waiting_for(), kApp);
}

// The program as a whole: its window's failed start becomes the offline page and a retry, and
// the network is watched from the window's creation to the exit.
TEST(OfflineStart, TheMainWindowShowsTheOfflinePageRetriesAndWatchesTheNetworkWhileItRuns) {
  platform::fake::FakeEventLoop loop;
  platform::fake::FakeWindowSystem windows;
  platform::fake::FakeTrayHost trays;
  platform::fake::FakeShell shell;
  std::vector<std::string> events;
  struct Watch : platform::NetworkWatch {
    std::vector<std::string>* events = nullptr;
    ~Watch() override { events->push_back("watch stopped"); }
  };
  StartupOptions options;
  options.make_context = [] { return make_shell_context(); };
  options.make_commands = [](QuitHooks) { return runtime::CommandTable{}; };
  options.report = [&](std::string_view line) { events.emplace_back(line); };
  Application app(
      {loop, windows, trays, shell, [](int) {},
       [&](platform::NetworkChanged) -> std::unique_ptr<platform::NetworkWatch> {
         events.push_back(windows.windows.empty() ? "watch before the window" : "watch started");
         auto watch = std::make_unique<Watch>();
         watch->events = &events;
         return watch;
       }},
      std::move(options));
  // Runs once the setup step made the window.
  loop.post([&] {
    ASSERT_EQ(windows.windows.size(), 1u);
    platform::WebViewOptions& view = windows.windows[0]->view.options;
    ASSERT_TRUE(view.on_load_failed && view.on_load_committed);
    events.push_back(view.on_load_failed(start_address(), LoadFailure::kRefused) ? "offline page"
                                                                                 : "engine page");
    events.push_back(view.on_load_failed(start_address(), LoadFailure::kTls) ? "offline page"
                                                                             : "engine page");
  });
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"watch started", "offline page", "engine page",
                                              "watch stopped"}));
  const FakeWebView& view = windows.windows[0]->view;
  ASSERT_EQ(view.local_pages.size(), 1u);
  EXPECT_EQ(view.local_pages[0].second, offline_page_address());
  EXPECT_NE(view.local_pages[0].first.find("<a href=\"" + start_address() + "\">"),
            std::string::npos);
  // The first load, then the retry (the fake loop runs a timer at once).
  EXPECT_EQ(view.loaded, (std::vector<std::string>{start_address(), start_address()}));
}

}  // namespace
}  // namespace ombrel::app
