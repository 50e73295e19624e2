// The session lane: store calls off the calling thread, answered in order, with a time limit
// that neither loses an answer nor wedges the calls behind a late one.
#include "src/lib/session_lane.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/credential_store.h"
#include "src/lib/session_commands.h"
#include "tests/unit/thread_loop.h"

namespace {

using namespace std::chrono_literals;
using ombrel::app::SessionLane;
using ombrel::app::SessionLaneLimits;
using ombrel::runtime::CommandCall;
using ombrel::runtime::CommandReply;
using ombrel::runtime::Json;

using ombrel::testing::ThreadLoop;

// A gate a store call waits at until the test (or a cancel) opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return open; });
  }
};

// The answers in the order they came, as "ok <body>" / "error <body>".
struct Answers {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> seen;
  ombrel::runtime::Responder responder() {
    return [this](CommandReply r) {
      std::lock_guard lock(mutex);
      seen.push_back((r.ok ? "ok " : "error ") + std::get<std::string>(r.body));
      cv.notify_all();
    };
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, limit, [&] { return seen.size() >= n; });
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

const std::string kLate =
    "error \"Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION\"";

SessionLane::Work reply_with(std::string text) {
  return [text] { return CommandReply::json(Json(text)); };
}

struct Lane : ::testing::Test {
  ThreadLoop loop;
  Answers answers;
  std::atomic<int> cancels{0};
  Gate stuck;  // what a hung store call waits on; a cancel opens it unless told not to
  bool cancel_opens = true;

  std::shared_ptr<SessionLane> make(SessionLaneLimits limits) {
    return SessionLane::create(
        loop,
        [this] {
          ++cancels;
          if (cancel_opens) stuck.release();
        },
        ombrel::app::late_store_reply(), limits);
  }
  void TearDown() override { stuck.release(); }
};

TEST_F(Lane, PushNeverWaitsAndAnswersKeepTheCallsOrder) {
  auto lane = make({.call = 10s});
  Gate first;
  const auto before = std::chrono::steady_clock::now();
  lane->push(
      [&] {
        first.wait();
        return CommandReply::json(Json("one"));
      },
      answers.responder());
  lane->push(reply_with("two"), answers.responder());
  lane->push([]() -> CommandReply { throw std::runtime_error("three failed"); },
             answers.responder());
  lane->push(reply_with("four"), answers.responder());
  // The caller (the main thread) is free while the first call waits.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(answers.snapshot().empty());
  first.release();
  ASSERT_TRUE(answers.wait_for(4));
  EXPECT_EQ(answers.snapshot(),
            (std::vector<std::string>{"ok \"one\"", "ok \"two\"", "error \"three failed\"",
                                      "ok \"four\""}));
  EXPECT_EQ(cancels, 0);
}

TEST_F(Lane, ALateCallIsCancelledAnsweredUnavailableAndTheNextOneRuns) {
  auto lane = make({.call = 200ms, .settle = 5s});
  std::atomic<bool> first_ended{false};
  std::atomic<bool> overlapped{false};
  lane->push(
      [&] {
        stuck.wait();
        first_ended = true;
        // A late reply is dropped: the call was already answered.
        return CommandReply::json(Json("too late"));
      },
      answers.responder());
  lane->push(
      [&] {
        if (!first_ended) overlapped = true;
        return CommandReply::json(Json("next"));
      },
      answers.responder());
  ASSERT_TRUE(answers.wait_for(2));
  EXPECT_EQ(answers.snapshot(), (std::vector<std::string>{kLate, "ok \"next\""}));
  EXPECT_EQ(cancels, 1);
  // The cancelled call had given up before the next store call began.
  EXPECT_FALSE(overlapped);
}

TEST_F(Lane, ACallThatIgnoresTheCancelIsLeftBehind) {
  cancel_opens = false;
  auto lane = make({.call = 100ms, .settle = 100ms});
  lane->push(
      [&] {
        stuck.wait();
        return CommandReply::json(Json("never seen"));
      },
      answers.responder());
  lane->push(reply_with("after"), answers.responder());
  ASSERT_TRUE(answers.wait_for(2));
  stuck.release();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(answers.snapshot(), (std::vector<std::string>{kLate, "ok \"after\""}));
}

TEST_F(Lane, AFullLaneAnswersAtOnceWithoutQueueing) {
  auto lane = make({.call = 10s, .waiting = 2});
  Gate first;
  Gate started;
  lane->push(
      [&] {
        started.release();
        first.wait();
        return CommandReply::json(Json("running"));
      },
      answers.responder());
  // The running call has left the queue: two wait, the third is refused.
  started.wait();
  lane->push(reply_with("probe"), answers.responder());
  lane->push(reply_with("queued"), answers.responder());
  lane->push(reply_with("refused"), answers.responder());
  ASSERT_TRUE(answers.wait_for(1));
  EXPECT_EQ(answers.snapshot(), (std::vector<std::string>{kLate}));
  first.release();
  ASSERT_TRUE(answers.wait_for(4));
  EXPECT_EQ(answers.snapshot(),
            (std::vector<std::string>{kLate, "ok \"running\"", "ok \"probe\"", "ok \"queued\""}));
}

TEST_F(Lane, ClosingCancelsTheRunningCallAndAnswersTheRestAtOnce) {
  auto lane = make({.call = 60s});
  Gate started;
  lane->push(
      [&] {
        started.release();
        stuck.wait();  // opened by the cancel
        return CommandReply::error("cancelled");
      },
      answers.responder());
  started.wait();
  lane->push(reply_with("waiting"), answers.responder());
  lane->close();
  lane->push(reply_with("after close"), answers.responder());
  ASSERT_TRUE(answers.wait_for(3, 5s));
  EXPECT_EQ(answers.snapshot(), (std::vector<std::string>{"error \"cancelled\"", kLate, kLate}));
  EXPECT_EQ(cancels, 1);
}

// The commands on a lane: the same answers as at once, in the order of the calls.
TEST_F(Lane, SessionCommandsOnTheLaneAnswerInOrder) {
  auto os = std::make_shared<ombrel::platform::FakeCredentialStore>();
  auto lane = make({});
  auto table = ombrel::app::page_commands(os, {}, lane);
  const auto& get = table[0].second;
  const auto& set = table[1].second;
  const auto& clear = table[2].second;
  auto call = [&](const ombrel::runtime::CommandHandler& h, Json payload = Json::object()) {
    CommandCall c;
    c.payload = std::move(payload);
    h(c, answers.responder());
  };
  call(get);
  call(set, {{"token", "first"}});
  call(get);
  call(set, {{"token", std::string(4097, 'x')}});  // refused before the lane: answered first
  call(set, {{"token", "second"}});
  call(get);
  call(clear);
  call(get);
  ASSERT_TRUE(answers.wait_for(8));
  const auto seen = answers.snapshot();
  EXPECT_EQ(seen[0], "error \"token too long\"");
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 1, seen.end()),
            (std::vector<std::string>{"ok null", "ok null", "ok \"first\"", "ok null",
                                      "ok \"second\"", "ok null", "ok null"}));
}

}  // namespace
