#include "platform/thread_check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

namespace ombrel::platform {

namespace {
// Written once per loop, read from any thread.
std::atomic<std::thread::id> main_thread{};

std::string describe(std::thread::id id) {
  std::ostringstream out;
  out << id;
  return out.str();
}
}  // namespace

void claim_main_thread() { main_thread.store(std::this_thread::get_id()); }

bool is_main_thread() {
  const std::thread::id main = main_thread.load();
  return main != std::thread::id() && main == std::this_thread::get_id();
}

namespace detail {

void check_main_thread(const char* where) {
  const std::thread::id main = main_thread.load();
  const std::thread::id self = std::this_thread::get_id();
  if (main == std::thread::id() || main == self) return;
  // One write, so that the line stays whole beside other threads' output.
  const std::string message = std::string("ombrel: main-thread-only call ") + where +
                              " made on thread " + describe(self) + " (the main thread is " +
                              describe(main) + "); a worker must post it to the main thread\n";
  std::fputs(message.c_str(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

}  // namespace ombrel::platform
