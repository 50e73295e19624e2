/*
 * Keeps one start-at-login record in memory; the mutex covers each call, since workers make them.
 */
#include "platform/fake/login_start.h"

namespace ombrel::platform::fake {

std::expected<std::string, std::string> FakeLoginStart::source() {
  std::lock_guard lock(mutex_);
  calls.push_back("source");
  // Not governed by `fail`: an error here comes from made_from itself.
  return made_from;
}

std::expected<std::optional<std::string>, std::string> FakeLoginStart::read() {
  std::lock_guard lock(mutex_);
  calls.push_back("read");
  if (fail) return std::unexpected(*fail);
  // An empty optional is a success that means nothing is stored, unlike the error above.
  return record;
}

std::expected<void, std::string> FakeLoginStart::write(const std::string& text) {
  std::lock_guard lock(mutex_);
  calls.push_back("write");
  if (fail) return std::unexpected(*fail);
  record = text;
  return {};
}

std::expected<void, std::string> FakeLoginStart::remove() {
  std::lock_guard lock(mutex_);
  calls.push_back("remove");
  if (fail) return std::unexpected(*fail);
  // Removing when nothing is stored succeeds too.
  record.reset();
  return {};
}

}  // namespace ombrel::platform::fake
