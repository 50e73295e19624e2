#include "platform/linux/downloads.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <libsoup/soup.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <optional>
#include <utility>
#include <vector>

#include "platform/download_names.h"

namespace ombrel::platform {

namespace {

// Numbered names tried before giving up.
constexpr unsigned kMaxNumber = 9999;
constexpr char kPartialDirPattern[] = ".ombrel-download-XXXXXX";
constexpr char kPartialName[] = "partial";
constexpr char kShownPageKey[] = "ombrel-shown-page";
constexpr char kPageDownloadsKey[] = "ombrel-page-downloads";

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

namespace {

// Main-frame responses turned into downloads and not yet seen starting; each is matched once.
constexpr std::size_t kMaxPageResponses = 16;
constexpr gint64 kPageResponseLifetimeUs = 30 * G_USEC_PER_SEC;

struct PageResponse {
  std::string request_uri;   // after any redirect
  std::string response_uri;  // the same, unless the web view says otherwise
  std::string initiator;     // the Referer the engine sent: who started the navigation
  std::string fetch_site;    // its Sec-Fetch-Site
  gint64 decided = 0;
};

struct PageDownloads {
  std::deque<PageResponse> responses;
};

PageDownloads& page_downloads(WebKitWebView* view) {
  auto* state = static_cast<PageDownloads*>(g_object_get_data(G_OBJECT(view), kPageDownloadsKey));
  if (!state) {
    state = new PageDownloads;
    g_object_set_data_full(G_OBJECT(view), kPageDownloadsKey, state,
                           [](gpointer p) { delete static_cast<PageDownloads*>(p); });
  }
  return *state;
}

bool is_attachment(WebKitURIResponse* response) {
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  if (!headers) return false;
  char* disposition = nullptr;
  if (!soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
  const bool attachment = disposition && g_ascii_strcasecmp(disposition, "attachment") == 0;
  g_free(disposition);
  return attachment;
}

// The engine's Referer of a navigation is the address of the document that started it, which a
// frame pointing the top-level page somewhere cannot make the page's own (across a redirect it
// stays the first request's, at most cut to its origin or dropped); its Sec-Fetch-Site tells
// also a sandboxed frame of the page's origin from the page.
std::string header_of(WebKitURIRequest* request, const char* name) {
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  return value ? value : "";
}

// Every navigation's response is decided here, in every frame: what the view shows is shown,
// and what it would save becomes a download only in the main frame, noted with the document
// that started the navigation so that the download is judged by it when it starts.
gboolean on_response_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
  if (webkit_response_policy_decision_is_mime_type_supported(response_decision) &&
      !is_attachment(response)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitURIRequest* request = webkit_response_policy_decision_get_request(response_decision);
  const char* request_uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  const char* response_uri = webkit_uri_response_get_uri(response);
  auto& responses = page_downloads(view).responses;
  if (responses.size() >= kMaxPageResponses) responses.pop_front();
  responses.push_back({request_uri ? request_uri : "", response_uri ? response_uri : "",
                       header_of(request, "Referer"), header_of(request, "Sec-Fetch-Site"),
                       g_get_monotonic_time()});
  webkit_policy_decision_download(decision);
  return TRUE;
}

// Takes the note of a main-frame response that turned into `download`.
std::optional<PageResponse> take_page_response(WebKitWebView* view, WebKitDownload* download) {
  auto& responses = page_downloads(view).responses;
  const gint64 now = g_get_monotonic_time();
  std::erase_if(responses,
                [&](const auto& r) { return now - r.decided > kPageResponseLifetimeUs; });
  std::vector<std::string> uris;
  if (const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download))) {
    uris.emplace_back(uri);
  }
  if (WebKitURIResponse* response = webkit_download_get_response(download)) {
    if (const char* uri = webkit_uri_response_get_uri(response)) uris.emplace_back(uri);
  }
  const auto it = std::ranges::find_if(responses, [&](const PageResponse& r) {
    return std::ranges::any_of(uris, [&](const std::string& uri) {
      return !uri.empty() && (uri == r.request_uri || uri == r.response_uri);
    });
  });
  if (it == responses.end()) return std::nullopt;
  PageResponse taken = std::move(*it);
  responses.erase(it);
  return taken;
}

// What a download's address would be saved as when nothing better is known.
std::string name_of(std::string_view uri) {
  std::string_view path = uri.substr(0, uri.find_first_of("?#"));
  path = path.substr(path.find_last_of('/') == std::string_view::npos ? 0
                                                                      : path.find_last_of('/') + 1);
  char* decoded = g_uri_unescape_segment(path.data(), path.data() + path.size(), nullptr);
  std::string name = safe_download_name(decoded ? decoded : "");
  g_free(decoded);
  return name;
}

}  // namespace

void watch_page_downloads(WebKitWebView* view) {
  g_signal_connect(view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_COMMITTED) return;
                     g_object_set_data_full(G_OBJECT(v), kShownPageKey,
                                            g_strdup(webkit_web_view_get_uri(v)), g_free);
                   }),
                   nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_response_policy), nullptr);
}

struct DownloadManager::Impl {
  struct Active {
    Impl* owner = nullptr;
    WebKitDownload* download = nullptr;
    std::string name;                   // the safe name, once the response suggested one
    std::filesystem::path partial_dir;  // ours alone, inside the folder
    std::string error;
    DownloadLimit limit = DownloadLimit::kNone;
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
    DownloadStart start;
    start.page_url = page ? page : "";
    start.url = url ? url : "";
    // A main-frame response noted on its way here is a navigation of the page, judged by who
    // started it; a download that already has a response otherwise came from a frame's (those
    // are refused before they get here); one without is a `download` link, fetched only now.
    if (auto noted = view ? take_page_response(view, download) : std::nullopt) {
      start.source = DownloadSource::kPage;
      start.initiator = std::move(noted->initiator);
      start.fetch_site = std::move(noted->fetch_site);
    } else {
      start.source =
          webkit_download_get_response(download) ? DownloadSource::kFrame : DownloadSource::kLink;
    }
    const bool admitted = !self->options.folder.empty() && self->options.admit && page && url &&
                          self->options.admit(start);
    if (!admitted) {
      refuse(download);
      return;
    }
    if (self->options.max_active != 0 && self->active.size() >= self->options.max_active) {
      refuse(download);
      DownloadOutcome outcome;
      outcome.name = name_of(start.url);
      outcome.error = "too many downloads at once";
      outcome.limit = DownloadLimit::kCount;
      if (self->options.on_done) self->options.on_done(outcome);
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

  // Without a destination of ours WebKit would pick one itself: refused there too.
  static void refuse(WebKitDownload* download) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
    webkit_download_cancel(download);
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
    const std::uint64_t max_bytes = entry->owner->options.max_bytes;
    WebKitURIResponse* response = webkit_download_get_response(download);
    if (max_bytes != 0 && response &&
        webkit_uri_response_get_content_length(response) > max_bytes) {
      stop_too_large(download, *entry);
      return TRUE;
    }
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

  // The size a response announced may be absent or short of what comes.
  static void on_received_data(WebKitDownload* download, guint64, gpointer entry_ptr) {
    auto* entry = static_cast<Active*>(entry_ptr);
    const std::uint64_t max_bytes = entry->owner->options.max_bytes;
    if (max_bytes != 0 && webkit_download_get_received_data_length(download) > max_bytes) {
      if (entry->limit == DownloadLimit::kNone) stop_too_large(download, *entry);
      return;
    }
    entry->owner->show_progress();
  }

  // Cancelling may end the download, and `entry` with it, before it returns: nothing after.
  static void stop_too_large(WebKitDownload* download, Active& entry) {
    entry.limit = DownloadLimit::kSize;
    entry.error = "larger than " + std::to_string(entry.owner->options.max_bytes) + " bytes";
    webkit_download_cancel(download);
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
    outcome.limit = entry->limit;
    if (!entry->failed && entry->limit == DownloadLimit::kNone && !entry->partial_dir.empty()) {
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
