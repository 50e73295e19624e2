// An event loop whose workers are plain threads, joined when it goes: for tests of code that
// only spawns work (it runs, posts and exits nothing).
#pragma once

#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/event_loop.h"

namespace ombrel::testing {

class ThreadLoop : public platform::EventLoop {
 public:
  ~ThreadLoop() override {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  int run(platform::Task) override { return 0; }
  bool post(platform::Task) override { return false; }
  bool post_after(std::chrono::milliseconds, platform::Task) override { return false; }
  bool request_exit(int) override { return false; }
  void spawn(platform::Task task) override {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(task));
  }
  void spawn_remote(platform::Task task) override { spawn(std::move(task)); }
  bool stop_workers(std::chrono::milliseconds) override { return true; }
  bool on_main_thread() const override { return false; }

 private:
  std::mutex mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace ombrel::testing
