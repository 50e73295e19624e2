// The offline page in the main window when the web app cannot be reached, and the retries that
// bring the app back by themselves.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/webview.h"

namespace ombrel::app {

// Failures that say the host could not be reached: the app may come back by itself. A TLS
// failure is not one of them (it keeps the engine's own error), nor a cancelled load.
bool is_network_failure(platform::LoadFailure why);

// Where the offline page's link goes: `failed` itself when it is an https address of the web
// app host (as we serialise it), else the start address. Never anything else.
std::string offline_return_address(std::string_view failed);

// The offline page as the main window shows it: the served page (`served`, with its fresh
// style nonce and its policy header) with the policy carried in the document and the link
// pointed at `return_address` (escaped). Empty when `served` is not the page.
std::string render_offline_page(const platform::SchemeResponse& served,
                                std::string_view return_address);

// The retries' steps and the network's settling time. The program keeps these; test builds may
// divide them (`divided`), so that an end-to-end run need not wait out the real back-off.
struct RetryTimes {
  static constexpr std::array<std::chrono::seconds, 6> kSteps{
      std::chrono::seconds(2),  std::chrono::seconds(4),  std::chrono::seconds(8),
      std::chrono::seconds(16), std::chrono::seconds(30), std::chrono::seconds(60)};
  static constexpr std::chrono::seconds kSettle{1};

  std::array<std::chrono::milliseconds, kSteps.size()> steps{kSteps[0], kSteps[1], kSteps[2],
                                                             kSteps[3], kSteps[4], kSteps[5]};
  std::chrono::milliseconds settle{kSettle};

  // Every time divided by `by` (at least 1), none below 1 ms.
  RetryTimes divided(unsigned by) const;
};

// When the next retry is due. Steps of 2, 4, 8, 16 and 30 s, then every 60 s; back to the first
// step once the app loads. The system's word that the network is back brings the current
// step's retry forward (after a short settling time, which further words restart), but only
// every other step: however the network flaps, each step makes at most one retry.
class RetrySchedule {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr auto kSteps = RetryTimes::kSteps;
  static constexpr auto kSettle = RetryTimes::kSettle;

  explicit RetrySchedule(RetryTimes times = {}) : times_(times) {}

  // A load failed at `now`. One of our retries moves on to the next step; any other failure
  // (the first, the user's own click) starts the current step again.
  void failed(Clock::time_point now);
  // The app loaded: nothing due, the next failure starts at the first step.
  void succeeded();
  // The system reports a network at `now`.
  void network_back(Clock::time_point now);
  // Our retry starts at `now`: nothing due until it ends.
  void attempt(Clock::time_point now);

  std::optional<Clock::time_point> due() const { return due_; }
  std::size_t step() const { return step_; }

 private:
  RetryTimes times_;
  std::optional<Clock::time_point> due_;
  Clock::time_point scheduled_{};  // the step's own time, which an early retry never passes
  std::size_t step_ = 0;
  bool retrying_ = false;       // our retry is under way
  bool early_allowed_ = true;   // this step may be brought forward by the network
  bool early_planned_ = false;  // the due time is the network's, not the step's
  bool last_was_early_ = false;
};

// Drives the offline page and the retries for one web view, on the main thread.
class OfflineRecovery : public std::enable_shared_from_this<OfflineRecovery> {
 public:
  struct Hooks {
    // The offline page as served by the asset origin, fresh for each showing.
    std::function<platform::SchemeResponse()> serve_page;
    // The address the page is shown as (on the asset origin).
    std::string page_address;
    // Runs `task` on the main thread after `delay`.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> task)> post_after;
    std::function<RetrySchedule::Clock::time_point()> now = [] {
      return RetrySchedule::Clock::now();
    };
    RetryTimes times = {};
    // Test builds: told of every failed load of the main frame, with the step its retry waits
    // (none when it brings no retry: a TLS failure, another host).
    std::function<void(platform::LoadFailure why, std::optional<std::size_t> step)> failed = {};
  };

  explicit OfflineRecovery(Hooks hooks);

  void attach(platform::WebView& view) { view_ = &view; }
  // The web view's report of a failed main-frame load; true when the offline page took its
  // place.
  bool load_failed(std::string_view url, platform::LoadFailure why);
  void load_committed(std::string_view url);
  void network_changed(bool available);

  // What is being waited for: the address to go back to, empty while the app is shown.
  const std::string& waiting_for() const { return return_address_; }
  const RetrySchedule& schedule() const { return schedule_; }

 private:
  void arm();
  void fire(std::uint64_t generation);

  Hooks hooks_;
  platform::WebView* view_ = nullptr;
  RetrySchedule schedule_;
  std::string return_address_;
  std::uint64_t generation_ = 0;  // a timer of an earlier plan does nothing
};

}  // namespace ombrel::app
