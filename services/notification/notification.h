// The notification service: the page's notifications become desktop toasts.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/rate_gate.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"
#include "runtime/command.h"
#include "runtime/serial_queue.h"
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
  // The page's tag: a later notification of the same page with the same tag replaces it.
  std::optional<std::string> tag{};
};

// Reads notify's payload: `options` must be an object whose known keys carry values of their
// types (null counts as absent); unknown keys are ignored. Errors are the page's texts.
std::expected<ToastRequest, std::string> read_toast_request(const runtime::Payload& payload);

enum class ToastTemplate { kGeneric, kText04 };  // Windows 10 and later / older

// The toast document: title, an empty second line, body, and the audio element for `sound`;
// with a launch link, a click on it starts that link (protocol activation).
std::string toast_document(std::string_view title, std::string_view body,
                           const std::optional<std::string>& sound, ToastTemplate tmpl,
                           std::string_view launch_link = {});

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

// Toasts shown one by one at most: a burst of kToastBurst, then one per kToastInterval. The
// page's notify answers null either way.
inline constexpr int kToastBurst = 10;
inline constexpr std::chrono::milliseconds kToastInterval{1000};

// Whether a toast asked for at `now` may be shown: admit(now).
class ToastGate : public base::RateGate {
 public:
  ToastGate() : RateGate(kToastBurst, kToastInterval) {}
};

// What goes past the gate is not dropped but folded into one summary toast ("새 알림 N개" with
// the newest titles), updated in place. A queue would show a reconnect's backlog for minutes
// and grow with every burst; the fold is a counter and a few titles however many come.
// A notification folded kFoldQuiet after the previous one starts a new summary.
inline constexpr std::chrono::milliseconds kFoldQuiet = kToastInterval * kToastBurst;
inline constexpr std::size_t kFoldTitles = 3;  // newest titles the summary lists
// Updates of a summary come at most this often: some servers show every one as a new pop-up.
inline constexpr std::chrono::milliseconds kFoldPace{500};

class ToastFold {
 public:
  struct Summary {
    std::uint64_t episode = 0;        // which summary: a new one after a quiet spell
    std::size_t count = 0;            // notifications folded into it
    std::vector<std::string> titles;  // the newest first, at most kFoldTitles
  };
  // Folds one notification's title in. A delay when the caller is to queue a summary update
  // after it (kFoldPace after the previous update); nothing when an update is waiting already,
  // as it carries every fold that comes meanwhile.
  std::optional<std::chrono::milliseconds> add(std::string title,
                                               std::chrono::steady_clock::time_point now);
  // The summary as it stands, for the update that add() asked for, made at `now`; the next
  // add() asks again.
  Summary take(std::chrono::steady_clock::time_point now);
  // Gives the turn back when the update could not be queued.
  void release();

 private:
  std::mutex mutex_;
  Summary summary_;
  std::optional<std::chrono::steady_clock::time_point> last_;     // the newest fold
  std::optional<std::chrono::steady_clock::time_point> updated_;  // the newest update
  bool waiting_ = false;
};

// The activation id of summary toasts: a click on one shows the window only.
inline constexpr char kSummaryActivation[] = "summary";

// The summary toast: "새 알림 N개", the titles one a line, silent, replacing its episode's
// earlier version.
platform::Toast fold_toast(const ToastFold::Summary& summary);

// Everything a backend needs for one request; a missing title is `product_name`.
// With a launch link, a click on the Windows toast starts it.
platform::Toast make_toast(const ToastRequest& request, std::string_view product_name,
                           std::string_view launch_link = {});

// The application identity a toast is sent under: `app_id`, except from a development build
// folder (the executable's directory ends in "\target\debug" or "\target\release").
std::string sender_identity(std::string_view exe_dir, std::string_view app_id);

// The notifications a click can lead back to, each with the page that made it. A click reaches
// that page only: the target is the page's own channel (its web view and page load), so a
// reloaded page, or one whose web view is gone, gets nothing. What the page gets is ours, never
// text from the notification server. Main thread only.
inline constexpr std::size_t kMaxRoutes = 256;  // the oldest are forgotten beyond this

class ClickRoutes {
 public:
  // Hands a message to the page that made the notification (a channel of that page).
  using Deliver = std::function<void(const runtime::Json& message)>;

  // A notification of `webview` a click may lead back to; one with the same non-empty tag
  // takes the place of the earlier one, as it does on the screen.
  void add(std::string id, std::string webview, std::string tag, Deliver deliver);
  // The target of a click on `id`, which is then forgotten; nothing for an id we do not know.
  std::optional<Deliver> take(std::string_view id);
  void forget(std::string_view id);
  std::size_t size() const { return routes_.size(); }

  // The short key a tag of `webview` replaces its toast under (older Windows versions take
  // tags of at most 16 characters; the page's tag may be any length).
  std::string replace_key(std::string_view webview, std::string_view tag);

 private:
  struct Route {
    std::string id, webview, tag;
    Deliver deliver;
  };
  std::deque<Route> routes_;                              // the oldest first
  std::deque<std::pair<std::string, std::string>> tags_;  // (web view, tag), index = key
  std::uint64_t first_key_ = 0;                           // key of tags_.front()
};

// The message a page gets for a click on its notification.
runtime::Json click_message();

// The link a Windows toast starts the program with when it is clicked after the program
// ended: "<scheme>://notification/<id>".
std::string click_link(std::string_view scheme, std::string_view id);
// The id of such a link when `args` (the program path first) hold exactly one; else nothing.
std::optional<std::string> click_link_id(const std::vector<std::string>& args,
                                         std::string_view scheme);

// 16 bytes of the OS random source as 32 hex digits: a click's id, which a link must name.
std::expected<std::string, std::string> random_click_id();

// What a click on a Windows toast after the program ended can bring back: our id with the
// page's tag and title (never the body), the newest kMaxLaunchRecords, in one small file of
// the program's folder. The system starts the program with the toast's link; the first page
// that asks (launch_click) gets the record's tag and title, once.
inline constexpr std::size_t kMaxLaunchRecords = 32;
inline constexpr char kLaunchRecordsFile[] = ".notification-clicks.json";

struct LaunchRecord {
  std::string id, tag, title;
  bool operator==(const LaunchRecord&) const = default;
};
std::string launch_records_text(const std::vector<LaunchRecord>& records);
// Anything but the form launch_records_text writes reads as no records.
std::vector<LaunchRecord> read_launch_records(std::string_view text);

struct LaunchFiles {
  std::function<std::expected<std::filesystem::path, std::string>()> folder;
  std::function<std::expected<std::string, std::string>(const std::filesystem::path&)> read;
  std::function<std::expected<void, std::string>(const std::filesystem::path&, std::string_view)>
      write;
};

struct Settings {
  std::shared_ptr<platform::Notifier> notifier;
  platform::EventLoop* loop = nullptr;  // worker tasks
  std::string exe_dir;                  // directory of the running executable
  std::string product_name;             // title when the page gives none
  std::string app_id;                   // the application identifier
  // The rate limit's clock; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> clock{};
  // The program's link scheme ("ombrel"): Windows toasts carry a click link of it. Empty: none.
  std::string link_scheme{};
  // A click's id; random_click_id when empty.
  std::function<std::expected<std::string, std::string>()> make_id{};
  // Where clicks after the program ended are kept (Windows; empty: nowhere), and this
  // process's arguments, which may hold such a click's link.
  LaunchFiles launch_files{};
  std::function<std::vector<std::string>()> arguments{};
};

struct LaunchWrite;

// The service's main-thread state: the routes of clicks and the host they need.
struct Clicks {
  ClickRoutes routes;
  runtime::ServiceHost* host = nullptr;          // from set-up to the exit clean-up
  std::vector<LaunchRecord> launch_records;      // the newest last
  std::optional<LaunchRecord> launch_click;      // the click this process was started by
  std::shared_ptr<runtime::SerialQueue> writes;  // the records' file, one write at a time
  std::shared_ptr<LaunchWrite> pending_write;
  LaunchFiles files;
};

// A click on a toast: `main` comes up (unminimized, shown, focused with the click's activation
// token), and the page that made the notification gets the click. Main thread.
void on_activation(Clicks& clicks, const platform::ToastActivation& activation);

// notify (with `onClick`, a channel of the page, when `clicks` has a host), request_permission,
// is_permission_granted, launch_click.
runtime::CommandTable commands(Settings settings, std::shared_ptr<Clicks> clicks = nullptr);

// The service with its commands and the page's Notification replacement.
runtime::ServiceFactory factory(Settings settings);

}  // namespace ombrel::services::notification
