// The session commands over Secret Services that do not answer at once (secret-standin.py, run
// by secret-bus.sh standin-MODE): the loop on this thread keeps turning while a store call waits,
// late calls are cancelled and answered "unavailable" in the order they were made, and a locked
// collection never reads as empty.
#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/secret_store.h"
#include "src/lib/session_commands.h"
#include "tests/unit/thread_loop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ombrel::app::SessionLaneLimits;
using ombrel::runtime::CommandCall;
using ombrel::runtime::CommandReply;
using ombrel::runtime::Json;

const std::string kUnavailable =
    "error \"Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION\"";

using ombrel::testing::ThreadLoop;

struct Run {
  std::vector<std::string> answers;  // "ok <json>" / "error <json>", in the order they came
  Clock::duration longest_gap{};     // between two ticks of this thread's loop
  Clock::duration took{};
};

enum class Cmd { Get, Set, Clear };

// Makes the calls from this thread's GLib loop, as the window's loop would, and keeps the loop
// turning (a 10 ms timer) until every call is answered.
Run run_calls(const std::vector<Cmd>& calls, SessionLaneLimits limits) {
  ThreadLoop workers;
  auto os = std::make_shared<ombrel::platform::SecretServiceStore>();
  auto lane = ombrel::app::session_lane(workers, os, limits);
  auto table = ombrel::app::page_commands(os, {}, lane);

  Run run;
  std::mutex mutex;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const auto start = Clock::now();
  auto last_tick = start;
  struct Ticks {
    Clock::time_point* last;
    Clock::duration* longest;
  } ticks{&last_tick, &run.longest_gap};
  const guint timer = g_timeout_add(
      10,
      [](gpointer data) -> gboolean {
        auto* t = static_cast<Ticks*>(data);
        const auto now = Clock::now();
        if (now - *t->last > *t->longest) *t->longest = now - *t->last;
        *t->last = now;
        return G_SOURCE_CONTINUE;
      },
      &ticks);
  const guint guard = g_timeout_add_seconds(
      90,
      [](gpointer l) -> gboolean { return g_main_loop_quit(static_cast<GMainLoop*>(l)), FALSE; },
      loop);
  for (Cmd c : calls) {
    CommandCall call;
    if (c == Cmd::Set) call.payload = Json{{"token", "t"}};
    const auto& handler = table[c == Cmd::Get ? 0 : c == Cmd::Set ? 1 : 2].second;
    handler(call, [&, loop, n = calls.size()](CommandReply r) {
      std::lock_guard lock(mutex);
      run.answers.push_back((r.ok ? "ok " : "error ") + std::get<std::string>(r.body));
      if (run.answers.size() == n) g_main_loop_quit(loop);
    });
  }
  g_main_loop_run(loop);
  run.took = Clock::now() - start;
  g_source_remove(timer);
  g_source_remove(guard);
  g_main_loop_unref(loop);
  std::lock_guard lock(mutex);
  return run;
}

// The stand-in's log of the calls it was given.
std::string standin_log() {
  const char* path = std::getenv("OMBREL_STANDIN_LOG");
  if (path == nullptr) return {};
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::vector<Cmd> kEachCall = {Cmd::Get, Cmd::Set, Cmd::Clear, Cmd::Get};
const std::vector<std::string> kAllUnavailable(kEachCall.size(), kUnavailable);

// Never answers: each call is cancelled at the limit; the cancel ends it, so the next one
// starts at once instead of after the long settle time.
TEST(SecretStoreStalled, EachCallIsAnsweredUnavailableAtTheLimitWhileTheLoopTurns) {
  const auto run = run_calls(kEachCall, {.call = 1500ms, .settle = 20s});
  EXPECT_EQ(run.answers, kAllUnavailable);
  EXPECT_LT(run.longest_gap, 750ms);
  EXPECT_GE(run.took, 4 * 1500ms);
  EXPECT_LT(run.took, 4 * 1500ms + 10s);
  EXPECT_NE(standin_log().find("stalled "), std::string::npos) << standin_log();
}

// A prompt left open (the dialog is up, nobody answers): cancelled at the limit, which
// dismisses it; the loop turns meanwhile.
TEST(SecretStorePrompt, AnOpenPromptIsDismissedAtTheLimitAndAnsweredUnavailable) {
  const auto run = run_calls(kEachCall, {.call = 1500ms, .settle = 20s});
  EXPECT_EQ(run.answers, kAllUnavailable);
  EXPECT_LT(run.longest_gap, 750ms);
  EXPECT_LT(run.took, 4 * 1500ms + 10s);
  const auto log = standin_log();
  EXPECT_NE(log.find("org.freedesktop.Secret.Prompt.Prompt"), std::string::npos) << log;
  EXPECT_NE(log.find("org.freedesktop.Secret.Prompt.Dismiss"), std::string::npos) << log;
}

// The user closed the unlock dialog: the stored item is still there, just locked.
TEST(SecretStoreDismissed, ADismissedPromptIsUnavailableNotEmpty) {
  const auto run = run_calls(kEachCall, {.call = 20s});
  EXPECT_EQ(run.answers, kAllUnavailable);
  EXPECT_LT(run.took, 15s);  // well before the limit: nothing waited for it
}

// KeePassXC locked: searches show nothing, the collection says Locked.
TEST(SecretStoreHidden, ALockedCollectionThatHidesItsItemsIsUnavailableNotEmpty) {
  const auto run = run_calls(kEachCall, {.call = 20s});
  EXPECT_EQ(run.answers, kAllUnavailable);
  EXPECT_LT(run.took, 15s);
}

}  // namespace
