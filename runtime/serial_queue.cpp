#include "runtime/serial_queue.h"

#include <utility>

namespace ombrel::runtime {

bool SerialQueue::push(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (tasks_.size() >= limit_) return false;
    tasks_.push_back(std::move(task));
    if (running_) return true;
    running_ = true;
  }
  loop_->spawn([self = shared_from_this()] { self->drain(); });
  return true;
}

void SerialQueue::drain() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) {
        running_ = false;
        return;
      }
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace ombrel::runtime
