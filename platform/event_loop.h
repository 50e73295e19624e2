// The main-thread event loop and the worker threads beside it.
#pragma once

#include <chrono>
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
  // Queues `task` for the main thread once `delay` has passed. Any thread. False when the loop
  // takes no more tasks; a task still waiting when the loop ends is dropped.
  virtual bool post_after(std::chrono::milliseconds delay, Task task) = 0;
  // Asks the loop to end with `code`. Any thread. False when it cannot be delivered.
  virtual bool request_exit(int code) = 0;
  // Runs `task` on a worker thread; a task that blocks never holds up another one.
  virtual void spawn(Task task) = 0;
  // The same on workers of their own, for requests to servers a page may name (the updater's):
  // those wait as long as their time-outs let them, and however many wait, the tasks of
  // `spawn` (a toast, a link to open) neither queue behind them nor share their threads.
  virtual void spawn_remote(Task task) = 0;
  // After the loop: drops the workers' queued tasks (both kinds) and gives the running ones
  // `grace` to end. False when some are still running.
  virtual bool stop_workers(std::chrono::milliseconds grace) = 0;
  // True on the thread that runs the loop.
  virtual bool on_main_thread() const = 0;
};

// Runs `task` on the main thread and waits until it has run; on the main thread itself, runs
// it at once. False when the loop took it but ended without running it, or refused it.
bool call_on_main(EventLoop& loop, Task task);

}  // namespace ombrel::platform
