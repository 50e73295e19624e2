/*
 * Records each toast under a mutex, so show and shown may run on different threads.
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
  // Copied under the lock; later toasts don't alter the caller's list.
  return shown_;
}

}  // namespace ombrel::platform::fake
