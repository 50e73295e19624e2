// Commands answered and channels fed from several worker threads at once, while the main
// thread runs the posted tasks and a page reload drops what was meant for the old page; meant
// for the ThreadSanitizer build (preset linux-tsan).
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "platform/fake/relay.h"
#include "platform/thread.h"
#include "runtime/bridge.h"

namespace ombrel::runtime {
namespace {

const std::string kKey = "k3y.0123456789abcdef";
const std::string kPage = "https://app.example/chats";

TEST(BridgeThreads, WorkersAnswerAndStreamWhileTheMainThreadRuns) {
  std::mutex lock;
  std::vector<std::function<void()>> queue;
  std::atomic<int> scripts = 0;
  platform::fake::RelayLoop loop([&](std::function<void()> task) {
    std::lock_guard guard(lock);
    queue.push_back(std::move(task));
  });
  Bridge bridge(
      kKey, [](const CommandCall&) -> std::expected<void, std::string> { return {}; }, loop);
  platform::fake::RelayView view([&](std::string) { ++scripts; });
  bridge.attach_webview({}, view);
  auto pool = std::make_unique<platform::WorkerPool>(4);
  bridge.set_app_commands({{"work", [&](const CommandCall& call, Responder respond) {
                              auto channel = bridge.channel(call, "__CHANNEL__:9");
                              pool->submit([channel, respond] {
                                for (int i = 0; i < 3 && channel; ++i) channel->send(Json(i));
                                respond(CommandReply::json("done"));
                              });
                            }}});
  auto drain = [&] {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard guard(lock);
      tasks.swap(queue);
    }
    for (auto& task : tasks) task();
  };

  constexpr int kCalls = 200;
  for (int i = 0; i < kCalls; ++i) {
    Json m = {{"cmd", "work"},
              {"callback", 2 * i},
              {"error", 2 * i + 1},
              {"payload", Json::object()},
              {"key", kKey}};
    bridge.handle_message({}, kPage, m.dump());
    if (i == kCalls / 2) bridge.reset_page("main");
    drain();
  }
  pool.reset();  // finishes every queued task
  drain();
  // Every call after the reload is answered; those before it may have been dropped.
  EXPECT_GE(scripts.load(), kCalls - kCalls / 2 - 1);
}

TEST(WorkerPool, ATaskNeverWaitsBehindBlockedOnes) {
  platform::WorkerPool pool(2);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 3; ++i) pool.submit([released] { released.wait(); });
  std::promise<void> ran;
  auto done = ran.get_future();
  pool.submit([&ran] { ran.set_value(); });
  // Generous: this only tells "ran" from "never ran while the others block".
  const bool answered = done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  release.set_value();
  EXPECT_TRUE(answered);
}

#ifndef _WIN32
// Background work (a download, its hash) must not take the CPU from the threads that draw.
TEST(WorkerPool, WorkersRunBelowTheThreadThatStartedThem) {
  const int ours = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  platform::WorkerPool pool(1);
  std::promise<int> nice;
  pool.submit([&nice] { nice.set_value(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()))); });
  EXPECT_GE(nice.get_future().get(), std::max(ours, 10));
}
#endif

#ifndef _WIN32
// A worker that left its loop may still be on its way out; the process exits (and its leak
// check runs) right after the pool ends, so an ended pool has no thread left at all.
TEST(WorkerPool, AnEndedPoolLeavesNoThreadBehind) {
  const auto threads = [] {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return std::distance(begin(tasks), end(tasks));
  };
  for (const bool by_stop : {false, true}) {
    SCOPED_TRACE(by_stop ? "stop" : "destructor");
    const auto before = threads();
    {
      platform::WorkerPool pool(1);
      std::promise<void> release;
      std::shared_future<void> released = release.get_future().share();
      std::atomic<int> started = 0;
      for (int i = 0; i < 4; ++i)
        pool.submit([&started, released] {
          ++started;
          released.wait();
        });
      while (started < 4) std::this_thread::yield();
      release.set_value();
      if (by_stop) {
        EXPECT_TRUE(pool.stop(std::chrono::seconds(20)));
      }
    }
    EXPECT_EQ(threads(), before);
  }
}
#endif

TEST(WorkerPool, StopDropsQueuedTasksAndDoesNotWaitForAStuckOne) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> ran = 0;
  {
    platform::WorkerPool pool(1, 1);
    std::promise<void> started;
    pool.submit([&] {
      started.set_value();
      released.wait();
      ++ran;
    });
    started.get_future().wait();
    pool.submit([&] { ++ran; });  // queued behind the only thread
    EXPECT_FALSE(pool.stop(std::chrono::milliseconds(50)));
    EXPECT_FALSE(pool.stop(std::chrono::milliseconds(1)));  // asked again: still stuck, no harm
    pool.submit([&] { ++ran; });                            // refused after the stop
  }  // the destructor does not wait for the stuck task either
  release.set_value();
  for (int i = 0; i < 200 && ran == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ran, 1);
}

// A page's update requests can each hang for their whole time-out on a server it names: more
// of them than the remote lane has threads queue there, and the other services' work still
// runs at once; quitting over them does not wait past its grace.
TEST(WorkerLanes, RemoteRequestsNeverHoldUpTheOtherWork) {
  constexpr int kRemote = static_cast<int>(platform::WorkerLanes::kRemoteThreads);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0;
  {
    platform::WorkerLanes lanes;
    constexpr int kHanging = platform::WorkerLanes::kGeneralThreads + 6;
    for (int i = 0; i < kHanging; ++i)
      lanes.spawn_remote([&started, released] {
        ++started;
        released.wait();
      });
    for (int i = 0; i < 2000 && started < kRemote; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::promise<void> ran;
    auto done = ran.get_future();
    lanes.spawn([&ran] { ran.set_value(); });
    // Generous: this only tells "ran" from "queued behind the hanging requests".
    EXPECT_EQ(done.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(started, kRemote);  // the rest wait in the remote lane's own queue

    const auto asked = std::chrono::steady_clock::now();
    EXPECT_FALSE(lanes.stop(std::chrono::milliseconds(100)));
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  }
  release.set_value();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(started, kRemote);  // the queued ones were dropped at the stop
}

}  // namespace
}  // namespace ombrel::runtime
