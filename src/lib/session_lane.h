// The session commands' store calls, off the main thread and one at a time: a keyring that waits
// on an unlock prompt (or never answers) holds up only the session calls behind it, never the
// window, the bridge, the tray or a quit.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/event_loop.h"
#include "runtime/command.h"

namespace ombrel::app {

struct SessionLaneLimits {
  // One store call, a user typing the keyring's password at its prompt included.
  std::chrono::milliseconds call{25000};
  // After a late call is cancelled, how long the next one waits for it to give up, so that two
  // store calls rarely overlap; past that the late one is left behind.
  std::chrono::milliseconds settle{2000};
  // Calls waiting behind the running one; more are answered at once with the late reply.
  std::size_t waiting = 64;
};

class SessionLane : public std::enable_shared_from_this<SessionLane> {
 public:
  using Work = std::function<runtime::CommandReply()>;

  // `cancel` makes a store call in flight give up (any thread); `late` answers a call that
  // ran past the limit, or found the lane full.
  static std::shared_ptr<SessionLane> create(platform::EventLoop& loop,
                                             std::function<void()> cancel,
                                             runtime::CommandReply late,
                                             SessionLaneLimits limits = {}) {
    return std::shared_ptr<SessionLane>(
        new SessionLane(loop, std::move(cancel), std::move(late), limits));
  }

  // Runs `work` on a worker once every call pushed before it has been answered, and answers
  // with its reply, or with the late reply once it has run past the limit. Any thread.
  void push(Work work, runtime::Responder respond);

  // At exit: the running call is cancelled, and the calls behind it and every later one get the
  // late reply (still in order), so that no worker waits on a prompt, nor leaves one open, past
  // the program.
  void close();

 private:
  SessionLane(platform::EventLoop& loop, std::function<void()> cancel, runtime::CommandReply late,
              SessionLaneLimits limits)
      : loop_(loop), cancel_(std::move(cancel)), late_(std::move(late)), limits_(limits) {}
  void drain();

  struct Job {
    Work work;
    runtime::Responder respond;
  };

  platform::EventLoop& loop_;
  std::function<void()> cancel_;
  runtime::CommandReply late_;
  SessionLaneLimits limits_;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  bool running_ = false;
  bool closed_ = false;
};

}  // namespace ombrel::app
