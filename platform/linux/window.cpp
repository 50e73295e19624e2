#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <list>

#include "platform/centring.h"
#include "platform/linux/desktop.h"
#include "platform/linux/downloads.h"
#include "platform/linux/load_errors.h"
#include "platform/linux/media_permissions.h"
#include "platform/linux/view_input.h"
#include "platform/linux/window_geometry.h"
#include "platform/thread_check.h"

namespace ombrel::platform {

namespace {

constexpr char kViewKey[] = "ombrel-view";
// The folder of the page's storage under the user's data and cache folders.
constexpr char kStorageFolder[] = "ombrel-desktop";
constexpr char kRelayWorld[] = "ombrel-relay";
// Set on our web context when its views get the inspector (test builds).
constexpr char kInspectorKey[] = "ombrel-inspector";

class GtkWebView;

std::string to_string(const char* s) { return s ? s : ""; }

// WebKit's URL patterns take no port ("https://localhost:5173/*" matches no page at all): the
// pattern names the scheme and host, and each script's own origin test keeps the port.
std::string url_pattern(const std::string& address) {
  const auto scheme_end = address.find("://");
  const auto colon = address.rfind(':');
  const auto bracket = address.rfind(']');
  if (scheme_end == std::string::npos || colon == scheme_end ||
      (bracket != std::string::npos && colon < bracket)) {
    return address + "/*";
  }
  return address.substr(0, colon) + "/*";
}

class GtkWebView : public WebView {
 public:
  GtkWebView(WebViewOptions options, std::string window_label, WebKitWebContext* context)
      : options_(std::move(options)), window_label_(std::move(window_label)) {
    manager_ = webkit_user_content_manager_new();
    // The scripts go into top-level pages of our own addresses only; other pages never see
    // the bridge or its key.
    std::vector<std::string> patterns;
    for (const auto& address : options_.script_addresses) patterns.push_back(url_pattern(address));
    std::vector<const char*> allow;
    for (const auto& p : patterns) allow.push_back(p.c_str());
    allow.push_back(nullptr);
    auto add = [&](const std::string& source, const char* world) {
      WebKitUserScript* script =
          world ? webkit_user_script_new_for_world(
                      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, allow.data(), nullptr)
                : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow.data(),
                                         nullptr);
      webkit_user_content_manager_add_script(manager_, script);
      webkit_user_script_unref(script);
    };
    watch_page_frames(manager_, options_.script_addresses, allow.data());
    for (const auto& source : options_.document_start_scripts) add(source, nullptr);
    if (!options_.message_channel.empty()) {
      // The channel exists only in our isolated world, which only the relay script of the
      // top-level document joins: neither page script nor frame can post to it.
      const std::string signal = "script-message-received::" + options_.message_channel;
      g_signal_connect(manager_, signal.c_str(), G_CALLBACK(on_script_message), this);
      webkit_user_content_manager_register_script_message_handler_in_world(
          manager_, options_.message_channel.c_str(), kRelayWorld);
      if (!options_.relay_script.empty()) add(options_.relay_script, kRelayWorld);
    }
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                         context ? context : webkit_web_context_get_default(),
                                         "user-content-manager", manager_, nullptr));
    g_object_set_data(G_OBJECT(view_), kViewKey, this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-failed-with-tls-errors", G_CALLBACK(on_tls_failed), this);
    attach_view_input(view_, context && g_object_get_data(G_OBJECT(context), kInspectorKey));
    watch_page_downloads(view_);
    enable_media(view_);
  }

  ~GtkWebView() override { g_object_unref(manager_); }

  const std::string& do_label() const override { return options_.label; }
  void do_load(std::string_view url) override {
    webkit_web_view_load_uri(view_, std::string(url).c_str());
  }
  void do_evaluate(std::string_view script) override {
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  std::string do_url() const override { return to_string(webkit_web_view_get_uri(view_)); }
  bool do_show_local_page(std::string_view html, std::string_view address) override {
    local_page_ = address;
    local_pending_ = true;
    // In place of the failed load: the back-forward list keeps the address that failed.
    webkit_web_view_load_alternate_html(view_, std::string(html).c_str(), local_page_.c_str(),
                                        local_page_.c_str());
    return true;
  }
  void do_set_permission_handler(PermissionHandler handler) override {
    route_permissions(view_, std::move(handler));
  }

  GtkWidget* widget() { return GTK_WIDGET(view_); }
  PageContext page() const { return {window_label_, options_.label, url()}; }

 private:
  static void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result,
                                gpointer self_ptr) {
    auto* self = static_cast<GtkWebView*>(self_ptr);
    if (!self->options_.on_message) return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    G_GNUC_END_IGNORE_DEPRECATIONS
    // Only the relay's texts are ours: "<sender address>\n<message>".
    if (!jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    std::string message = to_string(text);
    g_free(text);
    const auto newline = message.find('\n');
    if (newline == std::string::npos) return;
    PageContext sender{self->window_label_, self->options_.label, message.substr(0, newline)};
    message.erase(0, newline + 1);
    self->options_.on_message(sender, std::move(message));
  }

  // WebKitGTK asks the same question for a frame's navigation as for the page's and cannot
  // tell them apart, so web addresses are let start and judged once the main frame is seen to
  // start (or be redirected to) one: a refusal then stops that load before anything of it is
  // shown, and a frame's navigation is left to the page's content policy.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self_ptr) {
    auto* self = static_cast<GtkWebView*>(self_ptr);
    if ((event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) &&
        self->options_.on_navigation) {
      if (!self->admits(self->url())) {
        webkit_web_view_stop_loading(view);
        return;
      }
    }
    if (event == WEBKIT_LOAD_COMMITTED) {
      const std::string uri = self->url();
      self->local_pending_ = false;
      if (self->options_.on_page_committed) self->options_.on_page_committed();
      if (self->options_.on_load_committed) self->options_.on_load_committed(uri);
    }
  }

  // The policy's answer for the main frame's current navigation, asked and carried out once: its
  // start and its failure may come in either order.
  bool admits(const std::string& uri) {
    if (!options_.on_navigation) return true;
    if (local_pending_ && uri == local_page_) return true;  // our own page, put in by us
    if (judged_ != uri) {
      judged_ = uri;
      admitted_ = follow_navigation(options_, uri);
    }
    return admitted_;
  }

  // A refused load ends as a failure (cancelled, or whatever came first): the page that was
  // there stays, with no error page over it.
  // A load of the app that failed for want of a network may be replaced by a page of the
  // program's own; any other failure keeps the engine's page.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                 gpointer self_ptr) {
    auto* self = static_cast<GtkWebView*>(self_ptr);
    const std::string uri = to_string(failing_uri);
    if (!self->admits(uri)) return TRUE;
    LoadFailure why = classify_load_error(error);
    if (self->tls_failed_ == uri) why = LoadFailure::kTls;
    self->tls_failed_.clear();
    if (uri == self->local_page_) return FALSE;  // our own page: never replaced by itself
    return self->options_.on_load_failed && self->options_.on_load_failed(uri, why);
  }

  // Told before the failure itself, whose error need not name TLS.
  static gboolean on_tls_failed(WebKitWebView*, gchar* failing_uri, GTlsCertificate*,
                                GTlsCertificateFlags, gpointer self_ptr) {
    static_cast<GtkWebView*>(self_ptr)->tls_failed_ = to_string(failing_uri);
    return FALSE;
  }

  static bool web_scheme(std::string_view uri) {
    for (std::string_view scheme : {"https:", "http:", "about:", "blob:", "data:"}) {
      if (uri.size() >= scheme.size() &&
          g_ascii_strncasecmp(uri.data(), scheme.data(), scheme.size()) == 0) {
        return true;
      }
    }
    return false;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self_ptr) {
    auto* self = static_cast<GtkWebView*>(self_ptr);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || !self->options_.on_navigation) {
      return FALSE;  // WebKit's default
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const std::string uri =
        to_string(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    if (self->local_pending_ && uri == self->local_page_) {
      webkit_policy_decision_use(decision);  // our own page, put in by us
      return TRUE;
    }
    if (web_scheme(uri)) {
      self->judged_.clear();                 // a new navigation: asked afresh
      webkit_policy_decision_use(decision);  // judged when the main frame starts it
      return TRUE;
    }
    // Any other scheme never loads, in a frame or in the page: it is refused here, and handed
    // to the system only for a click, so that no frame can open a mail or phone program.
    const bool admitted =
        webkit_navigation_action_is_user_gesture(action) && follow_navigation(self->options_, uri);
    if (admitted) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }

  WebViewOptions options_;
  std::string window_label_;
  std::string judged_;  // the navigation the policy last answered for, and its answer
  bool admitted_ = true;
  std::string local_page_;  // the address our own page is shown as, while it loads
  bool local_pending_ = false;
  std::string tls_failed_;  // the address whose load just met a TLS error
  WebKitUserContentManager* manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
};

class GtkAppWindow : public Window {
 public:
  GtkAppWindow(WindowOptions options, WebViewOptions webview, CloseHook* hook,
               WebKitWebContext* context)
      : options_(std::move(options)),
        view_(std::move(webview), options_.label, context),
        hook_(hook) {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    g_object_ref_sink(window_);
    gtk_window_set_title(window_, options_.title.c_str());
    gtk_window_set_default_size(window_, static_cast<int>(options_.inner.width),
                                static_cast<int>(options_.inner.height));
    GdkGeometry hints{};
    hints.min_width = static_cast<int>(options_.min_inner.width);
    hints.min_height = static_cast<int>(options_.min_inner.height);
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_container_add(GTK_CONTAINER(window_), view_.widget());
    frame_ = make_gtk_frame(window_);
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), nullptr);
    if (options_.centred) centre();
  }

  ~GtkAppWindow() override {
    frame_.reset();
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }

  const std::string& do_label() const override { return options_.label; }
  WebView& do_webview() override { return view_; }
  std::expected<void, std::string> do_show() override {
    // Before the map, as GTK asks, so that the compositor sees the token with it.
    hand_token();
    gtk_widget_show_all(GTK_WIDGET(window_));
    return {};
  }
  std::expected<void, std::string> do_hide() override {
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  std::expected<void, std::string> do_focus() override {
    if (token_.empty()) {
      gtk_window_present(window_);
      return {};
    }
    // Again once mapped: GTK drops a startup id at the map, and the focus request is what a
    // Wayland compositor grants.
    hand_token();
    gtk_window_present_with_time(window_, token_time(token_));
    token_.clear();
    return {};
  }
  void do_set_activation_token(std::string token) override { token_ = std::move(token); }
  std::expected<void, std::string> do_unminimize() override {
    gtk_window_deiconify(window_);
    return {};
  }
  bool do_visible() const override { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
  // X11: the urgency bit of WM_HINTS, which window managers and task bars show until the
  // window takes the focus. GDK 3 on Wayland drops the hint, and its only xdg-activation
  // request is a focus request, which a compositor may grant and so take the keyboard from
  // what the user is doing: there we ask nothing.
  std::expected<void, std::string> do_request_attention() override {
    if (gtk_window_is_active(window_)) return {};
    gtk_window_set_urgency_hint(window_, TRUE);
    return {};
  }
  WindowFrame* do_frame() override { return frame_.get(); }

 private:
  void centre() {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0) {
      monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) return;
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    // GDK reports logical pixels; the frame is the window manager's and unknown before the
    // window is mapped, so it counts as none.
    CentringInput in{options_.inner.width,
                     options_.inner.height,
                     options_.min_inner.width,
                     options_.min_inner.height,
                     static_cast<double>(scale),
                     0,
                     0,
                     {area.x * scale, area.y * scale, area.width * scale, area.height * scale}};
    const LogicalPoint at = centred_position(in);
    gtk_window_move(window_, at.x, at.y);
  }

  // A Wayland compositor takes the token with the focus request (xdg-activation); an X11
  // window manager reads it as the window's startup id, which also ends the launcher's
  // start-up feedback.
  void hand_token() {
    if (token_.empty()) return;
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, token_.c_str());
    }
#endif
    gtk_window_set_startup_id(window_, token_.c_str());
  }

  // X11 startup ids end in "_TIME<ms>", the launcher's time of the user's action.
  static guint32 token_time(const std::string& token) {
    const auto at = token.rfind("_TIME");
    if (at == std::string::npos) return GDK_CURRENT_TIME;
    const char* digits = token.c_str() + at + 5;
    char* end = nullptr;
    const unsigned long long time = g_ascii_strtoull(digits, &end, 10);
    if (end == digits || *end != '\0' || time > G_MAXUINT32) return GDK_CURRENT_TIME;
    return static_cast<guint32>(time);
  }

  static gboolean on_focus_in(GtkWidget* widget, GdkEvent*, gpointer) {
    gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
    return FALSE;
  }

  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self_ptr) {
    auto* self = static_cast<GtkAppWindow*>(self_ptr);
    if (*self->hook_ && (*self->hook_)(*self) == CloseDecision::Veto) return TRUE;
    return FALSE;
  }

  WindowOptions options_;
  GtkWebView view_;
  CloseHook* hook_;
  GtkWindow* window_ = nullptr;
  std::unique_ptr<WindowFrame> frame_;
  std::string token_;  // the next show and focus hand it over
};

// One scheme request in flight; the WebKit request is released when the last copy of its
// responder goes. One that goes unanswered (a forged call, a page that is gone) is finished
// with an error then, so that neither WebKit nor the page keeps it.
struct PendingRequest {
  explicit PendingRequest(WebKitURISchemeRequest* r)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  ~PendingRequest() {
    if (done) {
      g_object_unref(request);
      return;
    }
    // The last responder may die on a worker thread; WebKit is called on the main one.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* r = static_cast<WebKitURISchemeRequest*>(data);
          GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "no answer");
          webkit_uri_scheme_request_finish_error(r, error);
          g_error_free(error);
          g_object_unref(r);
          return G_SOURCE_REMOVE;
        },
        request);
  }
  WebKitURISchemeRequest* request;
  bool done = false;
};

void finish(PendingRequest& pending, SchemeResponse response) {
  if (pending.done) return;
  pending.done = true;
  GBytes* bytes = g_bytes_new(response.body.data(), response.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* reply =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(response.body.size()));
  webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers.items) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  }
  if (auto type = response.headers.get("Content-Type")) {
    webkit_uri_scheme_response_set_content_type(reply, std::string(*type).c_str());
  }
  webkit_uri_scheme_response_set_http_headers(reply, headers);
  webkit_uri_scheme_request_finish_with_response(pending.request, reply);
  g_object_unref(reply);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// A request whose body is being read, in chunks on the main loop so that a large body never
// stalls the window, and never past the bridge's limit.
struct BodyRead {
  SchemeHandler* handler;
  PageContext page;
  SchemeRequest request;
  std::shared_ptr<PendingRequest> pending;
  GInputStream* stream;
};

constexpr gsize kBodyChunk = 64 * 1024;

void deliver(BodyRead* read) {
  auto pending = read->pending;
  (*read->handler)(read->page, std::move(read->request),
                   [pending](SchemeResponse response) { finish(*pending, std::move(response)); });
}

// Adds a chunk read; false once the body is over the limit (what was read is dropped).
bool take_chunk(BodyRead* read, const std::uint8_t* bytes, gsize size) {
  if (read->request.body.size() + size > kMaxSchemeBodyBytes) {
    read->request.body_too_large = true;
    read->request.body = {};
    return false;
  }
  read->request.body.insert(read->request.body.end(), bytes, bytes + size);
  return true;
}

// End of the body, a read error, or over the limit: the rest is never read.
void end_body(BodyRead* read) {
  g_object_unref(read->stream);
  deliver(read);
  delete read;
}

void on_body_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* read = static_cast<BodyRead*>(data);
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
  const gsize size = chunk ? g_bytes_get_size(chunk) : 0;
  bool more = size > 0;
  if (more) {
    more =
        take_chunk(read, static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, nullptr)), size);
  }
  if (chunk) g_bytes_unref(chunk);
  if (!more) return end_body(read);
  g_input_stream_read_bytes_async(read->stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr,
                                  on_body_chunk, read);
}

// What the page sent from memory is there at once: a call's body is read now, without the
// two turns of the main loop that async reads take (the last only to learn the end). Never
// more than this at once, and nothing that would wait (a file's part): the rest goes async.
constexpr gsize kBodyAtOnce = kBodyChunk;

// True when the body is read to its end (or failed, or went over the limit) and delivered.
bool read_at_once(BodyRead* read) {
  if (!G_IS_POLLABLE_INPUT_STREAM(read->stream)) return false;
  auto* pollable = G_POLLABLE_INPUT_STREAM(read->stream);
  if (!g_pollable_input_stream_can_poll(pollable)) return false;
  std::uint8_t chunk[16 * 1024];
  for (gsize total = 0; total < kBodyAtOnce;) {
    GError* error = nullptr;
    const gssize n =
        g_pollable_input_stream_read_nonblocking(pollable, chunk, sizeof chunk, nullptr, &error);
    if (n < 0) {
      const bool later = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK);
      g_error_free(error);
      if (later) return false;
      end_body(read);
      return true;
    }
    if (n == 0 || !take_chunk(read, chunk, static_cast<gsize>(n))) {
      end_body(read);
      return true;
    }
    total += static_cast<gsize>(n);
  }
  return false;
}

SchemeRequest read_head(WebKitURISchemeRequest* request) {
  SchemeRequest out;
  out.method = to_string(webkit_uri_scheme_request_get_http_method(request));
  out.url = to_string(webkit_uri_scheme_request_get_uri(request));
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
      out.headers.items.emplace_back(name, value);
    }
  }
  return out;
}

}  // namespace

struct GtkWindowSystem::Impl {
  std::map<std::string, SchemeHandler> schemes;
  std::list<std::unique_ptr<GtkAppWindow>> windows;
  std::unique_ptr<DownloadManager> downloads;
  WebKitWebContext* context = nullptr;  // ours, once configured
  bool configured = false;

  // The members go in their usual order (downloads, then windows) before the context does.
  ~Impl() {
    downloads.reset();
    windows.clear();
    if (context) g_object_unref(context);
  }

  static void on_scheme(WebKitURISchemeRequest* request, gpointer handler_ptr) {
    auto* handler = static_cast<SchemeHandler*>(handler_ptr);
    PageContext page;
    if (WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request)) {
      if (auto* ours = static_cast<GtkWebView*>(g_object_get_data(G_OBJECT(view), kViewKey))) {
        page = ours->page();
      }
    }
    auto* read = new BodyRead{handler, std::move(page), read_head(request),
                              std::make_shared<PendingRequest>(request),
                              webkit_uri_scheme_request_get_http_body(request)};
    if (!read->stream) {
      deliver(read);
      delete read;
      return;
    }
    if (read_at_once(read)) return;
    g_input_stream_read_bytes_async(read->stream, kBodyChunk, G_PRIORITY_DEFAULT, nullptr,
                                    on_body_chunk, read);
  }
};

GtkWindowSystem::GtkWindowSystem() : impl_(std::make_unique<Impl>()) {}
GtkWindowSystem::~GtkWindowSystem() = default;

std::expected<void, std::string> GtkWindowSystem::do_configure(WebContextOptions options) {
  if (impl_->configured) return std::unexpected("the web context is configured already");
  impl_->configured = true;
  // Cookies, caches and storage stay in the folders WebKit made under the program's former
  // name, so that nobody loses them with the new one (which names the window for docks).
  // They are the user's alone; WebKit would make them with the umask.
  const std::filesystem::path data_dir =
      std::filesystem::path(g_get_user_data_dir()) / kStorageFolder;
  const std::filesystem::path cache_dir =
      std::filesystem::path(g_get_user_cache_dir()) / kStorageFolder;
  for (const auto& dir : {data_dir, cache_dir}) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace, ec);
  }
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(),
      // Where the default context kept it.
      "hsts-cache-directory", data_dir.c_str(), nullptr);
  impl_->context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  WebKitWebContext* context = impl_->context;
  use_mock_capture_devices(options.mock_capture_devices);
  if (options.inspector) g_object_set_data(G_OBJECT(context), kInspectorKey, GINT_TO_POINTER(1));
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  impl_->schemes = std::move(options.schemes);
  for (auto& [name, handler] : impl_->schemes) {
    webkit_web_context_register_uri_scheme(context, name.c_str(), Impl::on_scheme, &handler,
                                           nullptr);
    // Secure, or an https page's fetch is blocked as mixed content.
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  if (!options.trusted_certificate_pem.empty()) {
    GError* error = nullptr;
    GTlsCertificate* cert =
        g_tls_certificate_new_from_pem(options.trusted_certificate_pem.c_str(), -1, &error);
    if (!cert) {
      std::string text = error ? error->message : "bad certificate";
      if (error) g_error_free(error);
      return std::unexpected("trusted certificate: " + text);
    }
    for (const auto& host : options.trusted_hosts) {
      webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
    }
    g_object_unref(cert);
  }
  impl_->downloads = std::make_unique<DownloadManager>(context, std::move(options.downloads));
  return {};
}

std::expected<Window*, std::string> GtkWindowSystem::do_create(WindowOptions window,
                                                               WebViewOptions webview) {
  if (find(window.label)) return std::unexpected("a window labelled " + window.label + " exists");
  const bool shown = window.shown;
  auto created = std::make_unique<GtkAppWindow>(std::move(window), std::move(webview), &close_hook_,
                                                impl_->context);
  if (shown) (void)created->show();
  impl_->windows.push_back(std::move(created));
  return impl_->windows.back().get();
}

std::vector<Window*> GtkWindowSystem::do_all() {
  std::vector<Window*> out;
  for (auto& w : impl_->windows) out.push_back(w.get());
  return out;
}

Window* GtkWindowSystem::do_find(std::string_view label) {
  for (auto& w : impl_->windows) {
    if (w->label() == label) return w.get();
  }
  return nullptr;
}

void GtkWindowSystem::do_hide_all() {
  for (auto& w : impl_->windows) (void)w->hide();
  if (impl_->downloads) impl_->downloads->abandon();
}

}  // namespace ombrel::platform
