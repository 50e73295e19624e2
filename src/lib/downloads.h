// Downloads the page starts, where the web view leaves saving them to the shell (Linux): which
// are admitted, where they go, and what the user is shown.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/downloads.h"
#include "platform/event_loop.h"
#include "platform/notifier.h"
#include "src/lib/main_window.h"

namespace ombrel::app {

// Texts the user sees.
inline constexpr char kDownloadDoneTitle[] = "다운로드 완료";
inline constexpr char kDownloadFailedTitle[] = "다운로드 실패";
inline constexpr char kDownloadingText[] = "다운로드 중";
// The sound-theme name of a finished download.
inline constexpr char kDownloadDoneSound[] = "complete-download";

// Only the web app's own page may save files, and only what it or its storage back-end
// serves: `page_url` is on the web app's origin, and `url` is on that origin, on a subdomain
// of the back-end domain over https, or a blob: the web app's origin made. Everything else
// (data: addresses, which any frame can make, other hosts, plain http) is refused.
bool admit_download(const NavigationHosts& hosts, std::string_view page_url, std::string_view url);

// "Ombrel — 다운로드 중 42%"; without a percentage when the size is unknown.
std::string download_progress_title(std::string_view base, std::optional<int> percent);

// The toast for an admitted download that ended.
platform::Toast download_toast(const platform::DownloadOutcome& outcome);

// `folders` names the user's folders as platform::user_folder does.
using UserFolders = std::function<std::optional<std::string>(std::string_view name)>;

// The user's downloads folder: the system's, else "Downloads" in the home folder; empty when
// neither is known. `override_folder` replaces both (test builds).
std::filesystem::path download_folder(const UserFolders& folders,
                                      std::optional<std::string> override_folder = {});

// The settings of the web view's downloads: the built-in hosts, `folder`, and a toast through
// `notifier` (on a worker of `loop`) when one ends.
platform::DownloadOptions download_options(std::filesystem::path folder,
                                           std::shared_ptr<platform::Notifier> notifier,
                                           platform::EventLoop& loop, std::string sender_id);

}  // namespace ombrel::app
