// Tasks run on the loop's workers one after another, in the order they were pushed: a service's
// burst of calls takes one worker, not one each.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/event_loop.h"

namespace ombrel::runtime {

class SerialQueue : public std::enable_shared_from_this<SerialQueue> {
 public:
  static std::shared_ptr<SerialQueue> create(platform::EventLoop* loop, std::size_t limit) {
    return std::shared_ptr<SerialQueue>(new SerialQueue(loop, limit));
  }
  // False when `limit` tasks are already waiting: the task is dropped.
  bool push(std::function<void()> task);

 private:
  SerialQueue(platform::EventLoop* loop, std::size_t limit) : loop_(loop), limit_(limit) {}
  void drain();

  platform::EventLoop* loop_;
  std::size_t limit_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool running_ = false;
};

}  // namespace ombrel::runtime
