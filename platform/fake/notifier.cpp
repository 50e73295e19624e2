/*
 * Collects the toasts shown and lets a test act as the user, passing clicks and closings to the
 * handler set earlier; one mutex guards both the list and the handler.
 */
#include "platform/fake/notifier.h"

namespace ombrel::platform::fake {

std::expected<void, std::string> FakeNotifier::show(const Toast& toast,
                                                    std::string_view sender_id) {
  std::lock_guard lock(mutex_);
  shown_.push_back({toast, std::string(sender_id)});
  if (fail) return std::unexpected(*fail);
  return {};
}

std::vector<FakeNotifier::Shown> FakeNotifier::shown() const {
  std::lock_guard lock(mutex_);
  // A copy, so the caller can read it while other threads go on showing toasts.
  return shown_;
}

void FakeNotifier::set_activation_handler(platform::ToastActivated handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

void FakeNotifier::click(const std::string& activation_id, const std::string& token) {
  platform::ToastActivated handler;
  {
    std::lock_guard lock(mutex_);
    // Copied out and called after the lock ends, so the handler may itself call show or shown
    // without deadlock.
    handler = handler_;
  }
  if (handler) handler({ToastActivation::Kind::kClicked, activation_id, token});
}

void FakeNotifier::close(const std::string& activation_id) {
  platform::ToastActivated handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler({ToastActivation::Kind::kClosed, activation_id, {}});
}

}  // namespace ombrel::platform::fake
