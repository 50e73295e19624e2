#include "platform/thread.h"

#include "platform/event_loop.h"

#include <pthread.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace ombrel::platform {

namespace {
void* thread_entry(void* arg) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(arg));
  (*body)();
  return nullptr;
}
}  // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) {
    return std::unexpected(std::string("pthread_attr_init: ") + std::strerror(rc));
  }
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  auto* arg = new std::function<void()>(std::move(body));
  if (rc == 0) rc = pthread_create(&thread, &attr, thread_entry, arg);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete arg;
    return std::unexpected(std::string("pthread_create: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  return {};
}

void lower_thread_priority() {
#ifdef _WIN32
  SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#else
  // Linux gives each thread a nice value of its own; one already lower stays. Failing leaves
  // the thread as it was.
  constexpr int kBackgroundNice = 10;
  const auto self = static_cast<id_t>(gettid());
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, self);
  if (errno == 0 && now < kBackgroundNice) setpriority(PRIO_PROCESS, self, kBackgroundNice);
#endif
}

struct WorkerPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;   // work queued, or stopping
  std::condition_variable ended;  // a thread ended
  std::deque<std::function<void()>> queue;
  unsigned keep = 0, max_threads = 0;
  unsigned threads = 0, idle = 0;
  bool stopping = false;
  // A thread that says it ended is still leaving (its stack, its thread-locals) until joined: a
  // process may not exit, nor a finished thread's stack stay mapped, on the strength of `threads`.
  std::map<std::thread::id, std::thread> running;
  std::vector<std::thread> finished;  // left their loop, not yet joined
};

namespace {

// How long a thread beyond the kept ones waits for work before it ends.
constexpr auto kIdleEnd = std::chrono::seconds(10);

void join_all(std::vector<std::thread> threads) {
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

void work(std::shared_ptr<WorkerPool::Shared> shared) {
  lower_thread_priority();
#ifndef _WIN32
  // Named so that a profile or /proc tells the workers from the toolkit's own threads.
  pthread_setname_np(pthread_self(), "ombrel-worker");
#endif
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->queue.empty() && !shared->stopping) {
      auto ready = [&] { return shared->stopping || !shared->queue.empty(); };
      ++shared->idle;
      // A kept thread sleeps until there is work: no time-out, so an idle program never wakes.
      // One above the kept count ends after a quiet spell.
      bool woken = true;
      if (shared->threads > shared->keep) {
        woken = shared->wake.wait_for(lock, kIdleEnd, ready);
      } else {
        shared->wake.wait(lock, ready);
      }
      --shared->idle;
      if (!woken && shared->threads > shared->keep) break;
      continue;
    }
    if (shared->queue.empty()) break;  // stopping
    auto task = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    task();
    task = nullptr;  // what it holds goes before the pool may end
    lock.lock();
  }
  // Join the threads that left before this one, so at most one waits to be joined.
  auto before = std::exchange(shared->finished, {});
  if (auto self = shared->running.find(std::this_thread::get_id()); self != shared->running.end()) {
    shared->finished.push_back(std::move(self->second));
    shared->running.erase(self);
  }
  --shared->threads;
  shared->ended.notify_all();
  lock.unlock();
  join_all(std::move(before));
}

}  // namespace

WorkerPool::WorkerPool(unsigned keep, unsigned max_threads) : shared_(std::make_shared<Shared>()) {
  shared_->keep = keep;
  shared_->max_threads = std::max({max_threads, keep, 1u});
}

WorkerPool::~WorkerPool() {
  std::unique_lock lock(shared_->mutex);
  if (shared_->stopping) return;  // stopped already; whatever still runs is left to end
  shared_->stopping = true;
  shared_->wake.notify_all();
  shared_->ended.wait(lock, [this] { return shared_->threads == 0; });
  auto threads = std::exchange(shared_->finished, {});
  lock.unlock();
  join_all(std::move(threads));
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return;
  shared_->queue.push_back(std::move(task));
  if (shared_->idle >= shared_->queue.size() || shared_->threads >= shared_->max_threads) {
    shared_->wake.notify_one();
    return;
  }
  // Every thread is busy (perhaps blocked for long): one more.
  try {
    std::thread thread(work, shared_);  // it waits for this lock before it looks itself up
    const auto id = thread.get_id();
    shared_->running.emplace(id, std::move(thread));
    ++shared_->threads;
  } catch (const std::system_error&) {
    // No thread to be had: the task waits for a running one.
  }
}

bool WorkerPool::stop(std::chrono::milliseconds grace) {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  auto dropped = std::move(shared_->queue);
  shared_->queue.clear();
  shared_->wake.notify_all();
  const bool all = shared_->ended.wait_for(lock, grace, [this] { return shared_->threads == 0; });
  auto threads = std::exchange(shared_->finished, {});
  for (auto& [id, thread] : shared_->running) {
    if (thread.joinable()) thread.detach();  // left to end on their own
  }
  lock.unlock();
  join_all(std::move(threads));
  dropped.clear();
  return all;
}

WorkerLanes::WorkerLanes(unsigned general_threads, unsigned remote_threads)
    : general_(2, general_threads), remote_(1, remote_threads) {}

bool WorkerLanes::stop(std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // The remote lane first: its tasks are the ones a quitting program cancels.
  const bool remote = remote_.stop(grace);
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  const bool general = general_.stop(std::max(left, std::chrono::milliseconds(0)));
  return remote && general;
}

bool call_on_main(EventLoop& loop, Task task) {
  if (loop.on_main_thread()) {
    task();
    return true;
  }
  // Answers false when the loop drops the task unrun (the task goes with its answer).
  struct Answer {
    std::promise<bool> promise;
    bool sent = false;
    void send(bool ran) {
      if (!sent) promise.set_value(ran);
      sent = true;
    }
    ~Answer() { send(false); }
  };
  auto answer = std::make_shared<Answer>();
  auto ran = answer->promise.get_future();
  if (!loop.post([task = std::move(task), answer]() mutable {
        task();
        answer->send(true);
      })) {
    return false;
  }
  answer.reset();
  return ran.get();
}

}  // namespace ombrel::platform
