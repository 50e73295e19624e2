// Downloads the page starts, where the web view leaves saving them to the shell (Linux): which
// are admitted, where they go, and what the user is shown.
#pragma once

#include <cstddef>
#include <cstdint>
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
inline constexpr char kDownloadTooLargeText[] = "파일이 너무 큽니다";
inline constexpr char kDownloadTooManyText[] = "동시에 받는 다운로드가 너무 많습니다";
// Downloads running at once.
inline constexpr std::size_t kMaxActiveDownloads = 8;
// The sound-theme name of a finished download.
inline constexpr char kDownloadDoneSound[] = "complete-download";

// Only the web app's own top-level document may save files, judged by what started the
// download, never by the address the window shows alone: the shown page is on the web app's
// origin, and
//  - its own navigation (started by a document of that origin, not by a frame of another that
//    points the page elsewhere) fetches from that origin, a blob: it made, or the back end over
//    https (the pinned project host alone when there is one);
//  - a link's `download` attribute fetches from that origin or a blob: it made (the address is
//    the clicking document's origin, and a frame of the back end's origin is anyone's);
//  - a frame's navigation never saves.
// data: addresses (any frame can make them), other hosts and plain http are refused.
bool admit_download(const NavigationHosts& hosts, const platform::DownloadStart& start);

// "Ombrel — 다운로드 중 42%"; without a percentage when the size is unknown.
std::string download_progress_title(std::string_view base, std::optional<int> percent);

// The toast for an admitted download that ended; one stopped by a limit says which.
platform::Toast download_toast(const platform::DownloadOutcome& outcome);

// `folders` names the user's folders as platform::user_folder does.
using UserFolders = std::function<std::optional<std::string>(std::string_view name)>;

// The user's downloads folder: the system's, else "Downloads" in the home folder; empty when
// neither is known. `override_folder` replaces both (test builds).
std::filesystem::path download_folder(const UserFolders& folders,
                                      std::optional<std::string> override_folder = {});

// The settings of the web view's downloads: the built-in hosts, `folder`, files up to
// `max_bytes`, kMaxActiveDownloads at once, and a toast through `notifier` (on a worker of
// `loop`) when one ends.
platform::DownloadOptions download_options(std::filesystem::path folder,
                                           std::shared_ptr<platform::Notifier> notifier,
                                           platform::EventLoop& loop, std::string sender_id,
                                           std::uint64_t max_bytes);

}  // namespace ombrel::app
