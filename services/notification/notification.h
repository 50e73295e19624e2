// The notification service: the page's notifications become desktop toasts.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/rate_gate.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"
#include "runtime/command.h"
#include "runtime/service.h"

namespace ombrel::services::notification {

// The identity toasts from a development build folder are sent under.
inline constexpr char kPowerShellIdentity[] =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// The options the page sends with notify; only these four keys are used.
struct ToastRequest {
  std::optional<std::string> title{};
  std::optional<std::string> body{};
  std::optional<std::string> icon{};  // accepted, never shown
  std::optional<std::string> sound{};
};

// Reads notify's payload: `options` must be an object whose known keys carry values of their
// types (null counts as absent); unknown keys are ignored. Errors are the page's texts.
std::expected<ToastRequest, std::string> read_toast_request(const runtime::Payload& payload);

enum class ToastTemplate { kGeneric, kText04 };  // Windows 10 and later / older

// The toast document: title, an empty second line, body, and the audio element for `sound`.
std::string toast_document(std::string_view title, std::string_view body,
                           const std::optional<std::string>& sound, ToastTemplate tmpl);

// The sound-theme name a freedesktop server plays for `sound`; none for the silent case and
// for "Default" (the server's own sound).
std::optional<std::string> sound_theme_name(const std::optional<std::string>& sound);
// False only for "Default" and the named sounds: everything else is a silent toast.
bool silent(const std::optional<std::string>& sound);

// Longest title and body shown, in code points; longer ones are cut and end in "…".
inline constexpr std::size_t kMaxTitleLength = 256;
inline constexpr std::size_t kMaxBodyLength = 4096;

// `text` as plain text for a toast: invalid UTF-8 replaced, control characters (ESC, DEL,
// C1) and the bidirectional embeddings, overrides, isolates and marks removed, tabs as
// spaces, line breaks kept only when `multiline` (else spaces), cut at `max_length` code points.
std::string plain_text(std::string_view text, std::size_t max_length, bool multiline);

// Toasts shown at most: a burst of kToastBurst, then one per kToastInterval. The page's
// notify answers null either way; what goes past is dropped, not queued for later.
inline constexpr int kToastBurst = 10;
inline constexpr std::chrono::milliseconds kToastInterval{1000};

// Whether a toast asked for at `now` may be shown: admit(now).
class ToastGate : public base::RateGate {
 public:
  ToastGate() : RateGate(kToastBurst, kToastInterval) {}
};

// Everything a backend needs for one request; a missing title is `product_name`.
platform::Toast make_toast(const ToastRequest& request, std::string_view product_name);

// The application identity a toast is sent under: `app_id`, except from a development build
// folder (the executable's directory ends in "\target\debug" or "\target\release").
std::string sender_identity(std::string_view exe_dir, std::string_view app_id);

struct Settings {
  std::shared_ptr<platform::Notifier> notifier;
  platform::EventLoop* loop = nullptr;  // worker tasks
  std::string exe_dir;                  // directory of the running executable
  std::string product_name;             // title when the page gives none
  std::string app_id;                   // the application identifier
  // The rate limit's clock; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> clock{};
};

// notify, request_permission, is_permission_granted.
runtime::CommandTable commands(Settings settings);

// The service with its commands and the page's Notification replacement.
runtime::ServiceFactory factory(Settings settings);

}  // namespace ombrel::services::notification
