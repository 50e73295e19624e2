// Commands answered and channels fed from several worker threads at once, while the main
// thread runs the posted tasks and a page reload drops what was meant for the old page; meant
// for the ThreadSanitizer build (preset linux-tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>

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
  Bridge bridge(
      kKey, [](const CommandCall&) -> std::expected<void, std::string> { return {}; },
      [&](std::function<void()> task) {
        std::lock_guard guard(lock);
        queue.push_back(std::move(task));
      });
  bridge.attach_webview({}, [&](std::string) { ++scripts; });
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

}  // namespace
}  // namespace ombrel::runtime
