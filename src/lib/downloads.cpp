#include "src/lib/downloads.h"

#include <utility>

#include "base/url.h"

namespace ombrel::app {

namespace {

std::string app_origin(const NavigationHosts& hosts) { return "https://" + hosts.webapp_host; }

}  // namespace

bool admit_download(const NavigationHosts& hosts, const platform::DownloadStart& start) {
  if (start.source == platform::DownloadSource::kFrame) return false;
  const auto page = base::parse_url(start.page_url);
  if (!page || page->origin() != app_origin(hosts)) return false;
  const auto target = base::parse_url(start.url);
  if (!target) return false;
  if (start.source == platform::DownloadSource::kPage) {
    // A frame may point the top-level page at any address it likes, this one included: only a
    // navigation the web app's own document started saves, and one that says nothing of its
    // start is refused too. Except a blob: of the web app's, which no engine request carries a
    // Referer for: only its maker knows its address (unguessable), so no frame can name it
    // unless the web app hands it over.
    const bool own_blob = start.initiator.empty() && target->scheme == "blob" &&
                          target->origin() == app_origin(hosts);
    const auto initiator = base::parse_url(start.initiator);
    if (!own_blob && (!initiator || initiator->origin() != app_origin(hosts))) return false;
    // A sandboxed frame of the web app's origin (opaque, its Referer still the web app's) is
    // told apart where the target is the web app's too: then the engine says "same-origin"
    // only for the web app's own documents, and only when no other origin came between.
    if (target->scheme == "https" && target->origin() == app_origin(hosts) &&
        !start.fetch_site.empty() && start.fetch_site != "same-origin") {
      return false;
    }
  }
  // A blob's origin is the document that made it.
  if ((target->scheme == "https" || target->scheme == "blob") &&
      target->origin() == app_origin(hosts)) {
    return true;
  }
  if (start.source != platform::DownloadSource::kPage) return false;
  return target->scheme == "https" && target->host && hosts.is_backend(*target->host);
}

std::string download_progress_title(std::string_view base, std::optional<int> percent) {
  std::string title(base);
  title += " — ";
  title += kDownloadingText;
  // Tests whether a percentage is present, not its value, so a known 0 still shows as "0%".
  if (percent) title += " " + std::to_string(*percent) + "%";
  return title;
}

platform::Toast download_toast(const platform::DownloadOutcome& outcome) {
  platform::Toast toast;
  toast.title = outcome.saved ? kDownloadDoneTitle : kDownloadFailedTitle;
  toast.body = outcome.name;
  switch (outcome.limit) {
    case platform::DownloadLimit::kSize:
      toast.body += std::string(" — ") + kDownloadTooLargeText;
      break;
    case platform::DownloadLimit::kCount:
      toast.body += std::string(" — ") + kDownloadTooManyText;
      break;
    case platform::DownloadLimit::kNone:
      break;
  }
  if (outcome.saved) {
    toast.sound_name = kDownloadDoneSound;
    toast.silent = false;
  }
  return toast;
}

std::filesystem::path download_folder(const UserFolders& folders,
                                      std::optional<std::string> override_folder) {
  // An empty override counts as none given.
  if (override_folder && !override_folder->empty()) return *override_folder;
  // Calling an empty std::function throws, so a missing lookup falls through to the empty path.
  if (folders) {
    if (auto folder = folders("download")) return *folder;
    if (auto home = folders("home")) return std::filesystem::path(*home) / "Downloads";
  }
  return {};
}

platform::DownloadOptions download_options(std::filesystem::path folder,
                                           std::shared_ptr<platform::Notifier> notifier,
                                           platform::EventLoop& loop, std::string sender_id,
                                           std::uint64_t max_bytes) {
  platform::DownloadOptions options;
  options.folder = std::move(folder);
  options.admit = [hosts = NavigationHosts::built_in()](const platform::DownloadStart& start) {
    return admit_download(hosts, start);
  };
  options.max_bytes = max_bytes;
  options.max_active = kMaxActiveDownloads;
  options.progress_title = download_progress_title;
  options.on_done = [notifier = std::move(notifier), &loop,
                     sender_id = std::move(sender_id)](const platform::DownloadOutcome& outcome) {
    // Without a notifier the download still ends normally, just with no toast. Otherwise the toast
    // is built before the worker starts, so the worker uses its own copies and never touches
    // `outcome`, which is only a reference.
    if (!notifier) return;
    // Showing blocks until the server answers: never on the main thread.
    loop.spawn([notifier, sender_id, toast = download_toast(outcome)] {
      (void)notifier->show(toast, sender_id);
    });
  };
  return options;
}

}  // namespace ombrel::app
