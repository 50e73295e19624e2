// Desktop notifications: one toast, already decided by the core, shown by the system.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::platform {

struct Toast {
  std::string title;
  std::string body;
  // Windows: the toast documents for Windows 10 and later, and for older versions.
  std::string document;
  std::string legacy_document;
  // Freedesktop: the sound-theme name to play, or none; `silent` asks for no sound at all.
  std::optional<std::string> sound_name;
  bool silent = true;
  // Non-empty: a later toast with the same key takes this one's place instead of adding one.
  std::string replace_key;
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows `toast` under the application identity `sender_id`. Blocks until the system has
  // taken or refused it; called on a worker thread.
  virtual std::expected<void, std::string> show(const Toast& toast, std::string_view sender_id) = 0;
};

}  // namespace ombrel::platform
