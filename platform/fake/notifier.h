// In-memory notifier for unit tests: records every toast, can be told to fail.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.h"

namespace ombrel::platform::fake {

class FakeNotifier : public Notifier {
 public:
  struct Shown {
    Toast toast;
    std::string sender_id;
  };

  std::expected<void, std::string> show(const Toast& toast, std::string_view sender_id) override;
  std::vector<Shown> shown() const;
  void set_activation_handler(platform::ToastActivated handler) override;
  // As the system would: a click on (or the closing of) the toast with `activation_id`.
  void click(const std::string& activation_id, const std::string& token = {});
  void close(const std::string& activation_id);

  std::optional<std::string> fail;  // every call fails with this text (after being recorded)

 private:
  mutable std::mutex mutex_;
  std::vector<Shown> shown_;
  platform::ToastActivated handler_;
};

}  // namespace ombrel::platform::fake
