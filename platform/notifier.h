// Desktop notifications: one toast, already decided by the core, shown by the system.
#pragma once

#include <expected>
#include <functional>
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
  // Non-empty: a click on the toast is reported with this id (ours, never the system's).
  // Windows: the toast's launch link, which starts the program when it has ended.
  std::string activation_id;
  std::string launch_link;
};

// A toast the user clicked, or one the system took off the screen.
struct ToastActivation {
  enum class Kind { kClicked, kClosed };
  Kind kind = Kind::kClicked;
  std::string activation_id;
  // The token the compositor gave for the click (Wayland / X11 startup notification); empty
  // when the server sent none.
  std::string activation_token;
};
// Called on any thread; must not block.
using ToastActivated = std::function<void(const ToastActivation&)>;

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows `toast` under the application identity `sender_id`. Blocks until the system has
  // taken or refused it; called on a worker thread.
  virtual std::expected<void, std::string> show(const Toast& toast, std::string_view sender_id) = 0;
  // Where clicks on toasts with an activation id are reported. Set once, before the first
  // toast; a notifier that cannot report clicks ignores it.
  virtual void set_activation_handler(ToastActivated handler) { (void)handler; }
};

}  // namespace ombrel::platform
