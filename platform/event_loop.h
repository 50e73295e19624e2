// The main-thread event loop and the small pool of worker threads beside it.
#pragma once

#include <functional>

namespace ombrel::platform {

using Task = std::function<void()>;

class EventLoop {
 public:
  virtual ~EventLoop() = default;
  // Runs on the calling (main) thread; `on_ready` runs once the loop is dispatching.
  // Returns the code given to request_exit.
  virtual int run(Task on_ready) = 0;
  // Queues `task` for the main thread. Any thread. False when the loop takes no more tasks.
  virtual bool post(Task task) = 0;
  // Asks the loop to end with `code`. Any thread. False when it cannot be delivered.
  virtual bool request_exit(int code) = 0;
  // Runs `task` on a worker thread.
  virtual void spawn(Task task) = 0;
};

}  // namespace ombrel::platform
