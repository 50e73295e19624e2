// The Win32 event loop under Wine: tasks posted from a worker, at once and after a delay, run on
// the main thread in due order; one still waiting when the loop ends is dropped.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/windows/desktop.h"

namespace {

using namespace std::chrono_literals;

TEST(Win32EventLoop, DelayedTasksRunOnTheMainThreadOnceDue) {
  auto made = ombrel::platform::Win32EventLoop::create();
  ASSERT_TRUE(made) << made.error();
  auto& loop = **made;
  std::string order;
  bool on_main = true;
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration last_at{};
  const int code = loop.run([&] {
    std::thread([&] {
      loop.post_after(60ms, [&] {
        order += 'c';
        last_at = std::chrono::steady_clock::now() - start;
        on_main = on_main && loop.on_main_thread();
        loop.request_exit(7);
      });
      loop.post_after(20ms, [&] {
        order += 'b';
        on_main = on_main && loop.on_main_thread();
      });
      loop.post([&] { order += 'a'; });
    }).join();
    loop.post_after(1h, [&] { order += 'x'; });
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(order, "abc");
  EXPECT_GE(last_at, 60ms);
  EXPECT_TRUE(on_main);
}

}  // namespace
