// In-memory start-at-login record for tests: what is stored, what it is made from, every call,
// and failures on demand. Called from workers; read it once they are done.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/login_start.h"

namespace ombrel::platform::fake {

class FakeLoginStart : public LoginStart {
 public:
  explicit FakeLoginStart(Form form) : form_(form) {}

  Form form() const override { return form_; }
  std::expected<std::string, std::string> source() override;
  std::expected<std::optional<std::string>, std::string> read() override;
  std::expected<void, std::string> write(const std::string& record) override;
  std::expected<void, std::string> remove() override;

  // The exe path or the package's entry text; an error text in its place fails source().
  std::expected<std::string, std::string> made_from = std::string("C:\\Ombrel\\ombrel.exe");
  std::optional<std::string> record;
  // Set: every read, write or remove fails with it and changes nothing.
  std::optional<std::string> fail;
  std::vector<std::string> calls;  // "source", "read", "write", "remove"

 private:
  Form form_;
  std::mutex mutex_;
};

}  // namespace ombrel::platform::fake
