#include "src/lib/session_lane.h"

#include <condition_variable>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "runtime/args.h"
#include "src/lib/secure_zero.h"

namespace ombrel::app {

namespace {

// One call's outcome, shared by the worker running it and the lane waiting for it. A reply
// that came too late may hold a token nobody will read: it is wiped, not just dropped.
struct Outcome {
  std::mutex mutex;
  std::condition_variable done_signal;
  std::optional<runtime::CommandReply> reply;

  ~Outcome() {
    if (!reply) return;
    if (auto* text = std::get_if<std::string>(&reply->body)) secure_zero(*text);
    if (auto* bytes = std::get_if<runtime::Bytes>(&reply->body)) secure_zero(*bytes);
  }
};

}  // namespace

void SessionLane::push(Work work, runtime::Responder respond) {
  {
    std::unique_lock lock(mutex_);
    if ((closed_ && !running_) || jobs_.size() >= limits_.waiting) {
      // A page calling in a loop: no more tokens pile up in memory.
      lock.unlock();
      respond(late_);
      return;
    }
    jobs_.push_back({std::move(work), std::move(respond)});
    if (running_) return;
    running_ = true;
  }
  loop_.spawn([self = shared_from_this()] { self->drain(); });
}

void SessionLane::close() {
  bool running = false;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    running = running_;
  }
  // The running call ends soon; the drain answers the ones behind it, in their order.
  if (running && cancel_) cancel_();
}

void SessionLane::drain() {
  for (;;) {
    Job job;
    bool closed = false;
    {
      std::lock_guard lock(mutex_);
      if (jobs_.empty()) {
        running_ = false;
        return;
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
      closed = closed_;
    }
    if (closed) {
      job.respond(late_);
      continue;
    }
    auto outcome = std::make_shared<Outcome>();
    loop_.spawn([outcome, work = std::move(job.work)]() mutable {
      auto reply = runtime::reply_of_work(work);
      work = nullptr;  // what it held (a token to write) goes now
      std::lock_guard lock(outcome->mutex);
      outcome->reply = std::move(reply);
      outcome->done_signal.notify_all();
    });
    std::unique_lock lock(outcome->mutex);
    if (outcome->done_signal.wait_for(lock, limits_.call,
                                      [&] { return outcome->reply.has_value(); })) {
      auto reply = std::move(*outcome->reply);
      outcome->reply.reset();
      lock.unlock();
      job.respond(std::move(reply));
      continue;
    }
    lock.unlock();
    if (cancel_) cancel_();
    job.respond(late_);
    // A cancelled call ends within moments; one that ignores it is left to end on its own.
    lock.lock();
    outcome->done_signal.wait_for(lock, limits_.settle, [&] { return outcome->reply.has_value(); });
  }
}

}  // namespace ombrel::app
