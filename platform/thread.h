// Threads the standard library cannot make: a given stack size, and a small worker pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace ombrel::platform {

// Runs `body` on a new thread whose stack is `stack_bytes` and waits for it to finish.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> body);

// Puts the calling thread below the threads that draw (the main thread, the web view's
// processes), for work the user does not watch: a download or a hash running at full speed
// must not make the page's timers late. Cannot be undone on that thread.
void lower_thread_priority();

// Threads for blocking work. They run at lowered priority (above). A task never waits behind one
// that blocks: an idle thread takes it, else a new thread starts (up to `max_threads`; past that,
// tasks queue). Threads beyond `keep` end after a while without work. The destructor finishes
// queued tasks and joins every thread, so none is still on its way out after it.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned keep = 2, unsigned max_threads = 64);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);
  // Drops the queued tasks and waits up to `grace` for the running ones. True when every thread
  // has ended (and been joined); a thread still inside its task after that is left to end on its
  // own, and no further task is run.
  bool stop(std::chrono::milliseconds grace);

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

// The event loops' two kinds of workers (EventLoop::spawn and spawn_remote), each a pool of
// its own: the remote one has fewer threads, and what queues there queues only there.
class WorkerLanes {
 public:
  static constexpr unsigned kGeneralThreads = 64;
  static constexpr unsigned kRemoteThreads = 16;
  explicit WorkerLanes(unsigned general_threads = kGeneralThreads,
                       unsigned remote_threads = kRemoteThreads);

  void spawn(std::function<void()> task) { general_.submit(std::move(task)); }
  void spawn_remote(std::function<void()> task) { remote_.submit(std::move(task)); }
  // Both pools' stop within one `grace` in all.
  bool stop(std::chrono::milliseconds grace);

 private:
  WorkerPool general_;
  WorkerPool remote_;
};

}  // namespace ombrel::platform
