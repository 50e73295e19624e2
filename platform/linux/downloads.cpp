#include "platform/linux/downloads.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <list>

#include "platform/download_names.h"

namespace ombrel::platform {

namespace {

// Numbered names tried before giving up.
constexpr unsigned kMaxNumber = 9999;
constexpr char kPartialDirPattern[] = ".ombrel-download-XXXXXX";
constexpr char kPartialName[] = "partial";
constexpr char kShownPageKey[] = "ombrel-shown-page";

std::string error_text(int error) { return std::strerror(error); }

// How a name is taken without replacing what is there: an atomic rename that refuses to
// replace, else a hard link (file systems without the first), else an exclusive placeholder
// renamed over (file systems without links).
enum class Claim { kRename, kLink, kPlaceholder };

}  // namespace

std::expected<std::filesystem::path, std::string> place_download(
    const std::filesystem::path& partial, const std::filesystem::path& folder,
    std::string_view name) {
  Claim claim = Claim::kRename;
  for (unsigned n = 0; n <= kMaxNumber;) {
    const std::filesystem::path target = folder / numbered_download_name(name, n);
    int result = 0;
    switch (claim) {
      case Claim::kRename:
        result = renameat2(AT_FDCWD, partial.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
          claim = Claim::kLink;
          continue;
        }
        break;
      case Claim::kLink:
        result = link(partial.c_str(), target.c_str());
        if (result != 0 && (errno == EPERM || errno == EOPNOTSUPP)) {
          claim = Claim::kPlaceholder;
          continue;
        }
        if (result == 0) unlink(partial.c_str());
        break;
      case Claim::kPlaceholder: {
        const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        result = fd < 0 ? -1 : 0;
        if (fd >= 0) {
          close(fd);
          if (rename(partial.c_str(), target.c_str()) != 0) {
            const int error = errno;
            unlink(target.c_str());
            return std::unexpected(error_text(error));
          }
        }
        break;
      }
    }
    if (result == 0) return target;
    if (errno != EEXIST) return std::unexpected(error_text(errno));
    ++n;
  }
  return std::unexpected("no free name for " + std::string(name));
}

void track_shown_page(WebKitWebView* view) {
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     g_object_set_data_full(G_OBJECT(v), kShownPageKey,
                                            g_strdup(webkit_web_view_get_uri(v)), g_free);
                   }),
                   nullptr);
}

struct DownloadManager::Impl {
  struct Active {
    Impl* owner = nullptr;
    WebKitDownload* download = nullptr;
    std::string name;                   // the safe name, once the response suggested one
    std::filesystem::path partial_dir;  // ours alone, inside the folder
    std::string error;
    bool failed = false;
  };

  WebKitWebContext* context = nullptr;
  DownloadOptions options;
  gulong started_handler = 0;
  std::list<Active> active;
  GtkWindow* window = nullptr;  // whose title shows the progress; weak
  std::string base_title;
  std::string shown_title;

  static WebKitWebView* view_of(WebKitDownload* download) {
    return webkit_download_get_web_view(download);
  }

  static void on_started(WebKitWebContext*, WebKitDownload* download, gpointer self_ptr) {
    auto* self = static_cast<Impl*>(self_ptr);
    WebKitWebView* view = view_of(download);
    // The view's own address is already the navigation's target while it loads.
    const char* page =
        view ? static_cast<const char*>(g_object_get_data(G_OBJECT(view), kShownPageKey)) : nullptr;
    const char* url = webkit_uri_request_get_uri(webkit_download_get_request(download));
    const bool admitted = !self->options.folder.empty() && self->options.admit && page && url &&
                          self->options.admit(page, url);
    if (!admitted) {
      // Without a destination of ours WebKit would pick one itself: refuse that too.
      g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
      webkit_download_cancel(download);
      return;
    }
    Active& entry = self->active.emplace_back();
    entry.owner = self;
    entry.download = WEBKIT_DOWNLOAD(g_object_ref(download));
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), &entry);
    g_signal_connect(download, "received-data", G_CALLBACK(on_received_data), &entry);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), &entry);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), &entry);
    if (view) {
      GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
      if (GTK_IS_WINDOW(top) && !self->window) {
        self->window = GTK_WINDOW(top);
        g_object_add_weak_pointer(G_OBJECT(self->window),
                                  reinterpret_cast<gpointer*>(&self->window));
        const char* title = gtk_window_get_title(self->window);
        self->base_title = title ? title : "";
        self->shown_title = self->base_title;
      }
    }
    self->show_progress();
  }

  static gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
    webkit_download_cancel(download);
    return TRUE;
  }

  static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested,
                                        gpointer entry_ptr) {
    auto* entry = static_cast<Active*>(entry_ptr);
    const std::filesystem::path& folder = entry->owner->options.folder;
    entry->name = safe_download_name(suggested ? suggested : "");
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // The file grows in a private folder beside the final one (the same file system, so the
    // final move is a rename) and takes its name only when complete.
    std::string pattern = (folder / kPartialDirPattern).string();
    if (!ec && mkdtemp(pattern.data())) {
      entry->partial_dir = pattern;
      webkit_download_set_destination(download, (entry->partial_dir / kPartialName).c_str());
    } else {
      entry->error = ec ? ec.message() : error_text(errno);
      webkit_download_cancel(download);
    }
    return TRUE;
  }

  static void on_received_data(WebKitDownload*, guint64, gpointer entry_ptr) {
    static_cast<Active*>(entry_ptr)->owner->show_progress();
  }

  static void on_failed(WebKitDownload*, GError* error, gpointer entry_ptr) {
    auto* entry = static_cast<Active*>(entry_ptr);
    entry->failed = true;
    if (entry->error.empty()) entry->error = error ? error->message : "failed";
  }

  // Comes last, after a failure too.
  static void on_finished(WebKitDownload*, gpointer entry_ptr) {
    auto* entry = static_cast<Active*>(entry_ptr);
    Impl* self = entry->owner;
    DownloadOutcome outcome;
    outcome.name = entry->name.empty() ? kFallbackDownloadName : entry->name;
    if (!entry->failed && !entry->partial_dir.empty()) {
      auto placed =
          place_download(entry->partial_dir / kPartialName, self->options.folder, outcome.name);
      if (placed) {
        outcome.saved = true;
        outcome.name = placed->filename().string();
        outcome.path = *placed;
      } else {
        outcome.error = placed.error();
      }
    } else {
      outcome.error = entry->error.empty() ? "failed" : entry->error;
    }
    self->forget(*entry);
    self->show_progress();
    if (self->options.on_done) self->options.on_done(outcome);
  }

  // Drops `entry` with whatever it left in its private folder.
  void forget(Active& entry) {
    g_signal_handlers_disconnect_by_data(entry.download, &entry);
    if (!entry.partial_dir.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(entry.partial_dir, ec);
    }
    g_object_unref(entry.download);
    active.remove_if([&](const Active& a) { return &a == &entry; });
  }

  // The window's title carries the share received of all downloads in flight.
  void show_progress() {
    if (!window) return;
    std::string title = base_title;
    if (!active.empty() && options.progress_title) {
      guint64 received = 0, expected = 0;
      bool known = true;
      for (const Active& a : active) {
        received += webkit_download_get_received_data_length(a.download);
        WebKitURIResponse* response = webkit_download_get_response(a.download);
        const guint64 length = response ? webkit_uri_response_get_content_length(response) : 0;
        known = known && length > 0;
        expected += length;
      }
      std::optional<int> percent;
      if (known && expected > 0)
        percent = static_cast<int>(std::min<guint64>(100, received * 100 / expected));
      title = options.progress_title(base_title, percent);
    }
    if (title != shown_title) {
      shown_title = title;
      gtk_window_set_title(window, title.c_str());
    }
  }

  void abandon() {
    while (!active.empty()) {
      Active& entry = active.front();
      g_signal_handlers_disconnect_by_data(entry.download, &entry);
      g_signal_connect(entry.download, "decide-destination", G_CALLBACK(refuse_destination),
                       nullptr);
      webkit_download_cancel(entry.download);
      forget(entry);
    }
    show_progress();
  }
};

DownloadManager::DownloadManager(WebKitWebContext* context, DownloadOptions options)
    : impl_(std::make_unique<Impl>()) {
  impl_->context = WEBKIT_WEB_CONTEXT(g_object_ref(context));
  impl_->options = std::move(options);
  impl_->started_handler =
      g_signal_connect(context, "download-started", G_CALLBACK(Impl::on_started), impl_.get());
}

DownloadManager::~DownloadManager() {
  impl_->abandon();
  g_signal_handler_disconnect(impl_->context, impl_->started_handler);
  if (impl_->window) {
    g_object_remove_weak_pointer(G_OBJECT(impl_->window),
                                 reinterpret_cast<gpointer*>(&impl_->window));
  }
  g_object_unref(impl_->context);
}

void DownloadManager::abandon() { impl_->abandon(); }

}  // namespace ombrel::platform
