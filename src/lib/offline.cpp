#include "src/lib/offline.h"

#include <algorithm>

#include "base/url.h"
#include "config/web_app.h"
#include "ombrel/build_settings.h"
#include "src/lib/main_window.h"

namespace ombrel::app {

namespace {

using Clock = RetrySchedule::Clock;

// Text for a double-quoted attribute.
std::string attribute_text(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::optional<base::Url> app_address(std::string_view text) {
  auto url = base::parse_url(text);
  if (!url || url->scheme != "https" || !config::on_host(*url, config::web_app_host())) {
    return std::nullopt;
  }
  return std::move(*url);
}

}  // namespace

bool is_network_failure(platform::LoadFailure why) {
  using enum platform::LoadFailure;
  return why == kRefused || why == kUnreachable || why == kNameNotResolved || why == kTimedOut;
}

std::string offline_return_address(std::string_view failed) {
  auto url = app_address(failed);
  return url ? url->href() : start_address();
}

std::string render_offline_page(const platform::SchemeResponse& served,
                                std::string_view return_address) {
  if (served.status != 200) return {};
  std::string page(served.body.begin(), served.body.end());
  const std::string link = "href=\"" + start_address() + "\"";
  const auto at = page.find(link);
  if (at == std::string::npos) return {};
  page.replace(at, link.size(), "href=\"" + attribute_text(return_address) + "\"");
  // Shown in place of a failed load, the page comes with no response headers: its policy
  // goes into the document, ahead of everything it governs.
  if (auto policy = served.headers.get("Content-Security-Policy")) {
    const std::string charset = "<meta charset=\"utf-8\">";
    const auto head = page.find(charset);
    if (head == std::string::npos) return {};
    page.insert(head + charset.size(), "<meta http-equiv=\"Content-Security-Policy\" content=\"" +
                                           attribute_text(*policy) + "\">");
  }
  return page;
}

RetryTimes RetryTimes::divided(unsigned by) const {
  RetryTimes out = *this;
  if (by <= 1) return out;
  const auto part = [by](std::chrono::milliseconds t) {
    return std::max(std::chrono::milliseconds(1), t / by);
  };
  for (auto& step : out.steps) step = part(step);
  out.settle = part(settle);
  return out;
}

void RetrySchedule::failed(Clock::time_point now) {
  if (retrying_) {
    step_ = std::min(step_ + 1, times_.steps.size() - 1);
    // A step brought forward by the network is followed by one that runs its whole time.
    early_allowed_ = !last_was_early_;
  }
  retrying_ = false;
  early_planned_ = false;
  scheduled_ = now + times_.steps[step_];
  due_ = scheduled_;
}

void RetrySchedule::succeeded() { *this = RetrySchedule(times_); }

void RetrySchedule::network_back(Clock::time_point now) {
  if (!due_ || (!early_allowed_ && !early_planned_)) return;
  // Words that come in a burst (each interface, each address) settle into one retry.
  due_ = std::min(now + times_.settle, scheduled_);
  early_planned_ = true;
}

void RetrySchedule::attempt(Clock::time_point) {
  last_was_early_ = early_planned_;
  early_planned_ = false;
  retrying_ = true;
  due_.reset();
}

OfflineRecovery::OfflineRecovery(Hooks hooks) : hooks_(std::move(hooks)), schedule_(hooks_.times) {}

bool OfflineRecovery::load_failed(std::string_view url, platform::LoadFailure why) {
  const auto tell = [&](std::optional<std::size_t> step) {
    if (hooks_.failed) hooks_.failed(why, step);
  };
  if (!is_network_failure(why)) {
    // A retry stopped before it ended (the user's own click took over, say) is a failed one:
    // the offline page stays, and so do the retries.
    if (why == platform::LoadFailure::kCancelled && !return_address_.empty()) {
      schedule_.failed(hooks_.now());
      arm();
      tell(schedule_.step());
    } else {
      tell(std::nullopt);
    }
    return false;
  }
  if (!app_address(url)) {  // not the app: the engine's own page
    tell(std::nullopt);
    return false;
  }
  return_address_ = offline_return_address(url);
  schedule_.failed(hooks_.now());
  arm();
  tell(schedule_.step());
  if (!view_ || !hooks_.serve_page) return false;
  const std::string page = render_offline_page(hooks_.serve_page(), return_address_);
  return !page.empty() && view_->show_local_page(page, hooks_.page_address);
}

void OfflineRecovery::load_committed(std::string_view url) {
  if (url == hooks_.page_address) return;  // our own page
  if (return_address_.empty()) return;
  // A server answered (the app, or an error page of the engine's for a failure that is not
  // the network's): nothing more to retry.
  schedule_.succeeded();
  return_address_.clear();
  ++generation_;
}

void OfflineRecovery::network_changed(bool available) {
  if (!available || return_address_.empty()) return;
  schedule_.network_back(hooks_.now());
  arm();
}

void OfflineRecovery::arm() {
  const auto due = schedule_.due();
  if (!due || !hooks_.post_after) return;
  const std::uint64_t generation = ++generation_;
  const auto wait = std::max(Clock::duration::zero(), *due - hooks_.now());
  // Rounded up, so that the timer never fires before the retry is due.
  auto delay = std::chrono::ceil<std::chrono::milliseconds>(wait);
  std::weak_ptr<OfflineRecovery> weak = weak_from_this();
  hooks_.post_after(delay, [weak, generation] {
    if (auto self = weak.lock()) self->fire(generation);
  });
}

void OfflineRecovery::fire(std::uint64_t generation) {
  if (generation != generation_ || return_address_.empty()) return;
  // The latest plan's timer: it was set for the due time, which nothing has moved since.
  if (!schedule_.due()) return;
  schedule_.attempt(hooks_.now());
  if (view_) view_->load(return_address_);
}

}  // namespace ombrel::app
