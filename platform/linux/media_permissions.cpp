#include "platform/linux/media_permissions.h"

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <vector>

namespace ombrel::platform {

namespace {

constexpr char kHandlerKey[] = "ombrel-permissions";
// A world of its own: page scripts cannot change what the frame walk below sees or does.
constexpr char kWorld[] = "ombrel-permissions";

bool mock_capture = false;

using SharedHandler = std::shared_ptr<PermissionHandler>;

// WebKitGTK does not say which frame asked. It refuses, before asking us, every frame of
// another origin that the page did not delegate the feature to (an `allow` attribute); so the
// top-level document asked, or one of the frames it can still reach that holds a delegation.
// Lists the top-level address; then the address of each frame of the page's own origin (any of
// them may ask); then one empty address (an origin that is never ours) for each frame of another
// origin that was delegated one of `features`, and for each frame the walk cannot account for:
// the document counts more frames than it found, or the page's closed shadow roots hold one of
// another origin (see kClosedShadowHook), or cannot be asked. Open shadow roots are walked like
// the document.
std::string frame_walk(const std::vector<const char*>& features) {
  std::string list;
  for (const char* f : features) list += std::string(list.empty() ? "'" : ", '") + f + "'";
  return "(() => {\n"
         "  const wanted = [" +
         list +
         "];\n"
         "  const out = [location.href];\n"
         "  const delegated = (frame) => (frame.getAttribute('allow') || '').toLowerCase()\n"
         "      .split(';').some((d) => wanted.includes(d.trim().split(/\\s+/)[0]));\n"
         "  const walk = (doc) => {\n"
         "    let seen = 0;\n"
         "    const visit = (root) => {\n"
         "      for (const el of root.querySelectorAll('*')) {\n"
         "        if (el.shadowRoot) visit(el.shadowRoot);\n"
         "        if (!['IFRAME', 'FRAME', 'OBJECT'].includes(el.tagName)) continue;\n"
         "        if (!el.contentWindow) continue;\n"
         "        ++seen;\n"
         "        let inner = null;\n"
         "        try { inner = el.contentDocument; } catch (e) {}\n"
         "        if (inner) {\n"
         "          if (/^https?:/.test(inner.location.href)) out.push(inner.location.href);\n"
         "          walk(inner);\n"
         "        } else if (delegated(el)) {\n"
         "          out.push('');\n"
         "        }\n"
         "      }\n"
         "    };\n"
         "    visit(doc);\n"
         "    if (doc.defaultView && doc.defaultView.length > seen) out.push('');\n"
         "  };\n"
         "  walk(document);\n"
         "  if (typeof closedShadowAnswer === 'undefined') {\n"
         "    out.push('');\n"
         "  } else {\n"
         "    closedShadowAnswer = null;\n"
         "    document.dispatchEvent(new Event('ombrel-closed-shadow-ask'));\n"
         "    if (closedShadowAnswer !== 'safe') out.push('');\n"
         "  }\n"
         "  return out.join('\\n');\n"
         "})()";
}

// The page's closed shadow roots are out of the frame walk's reach, and frames inside them are
// not counted among the document's frames. The page's own attachShadow keeps each closed root
// where only the page's world sees it, and looks through them when the walk asks (an event on
// the document): a frame of another origin delegated a feature there, or no answer, counts as
// a requester that is never ours.
constexpr char kClosedShadowHook[] = R"((() => {
  const attach = Element.prototype.attachShadow;
  const closed = [];
  Element.prototype.attachShadow = function (init) {
    const root = attach.call(this, init);
    if (init && init.mode === 'closed') closed.push(new WeakRef(root));
    return root;
  };
  const features = ['camera', 'microphone', 'geolocation'];
  const delegated = (frame) => (frame.getAttribute('allow') || '').toLowerCase().split(';')
      .some((d) => features.includes(d.trim().split(/\s+/)[0]));
  const foreign = (root) => {
    for (const el of root.querySelectorAll('*')) {
      if (el.shadowRoot && foreign(el.shadowRoot)) return true;
      if (!['IFRAME', 'FRAME'].includes(el.tagName)) continue;
      let inner = null;
      try { inner = el.contentDocument; } catch (e) {}
      if (inner ? foreign(inner) : delegated(el)) return true;
    }
    return false;
  };
  document.addEventListener('ombrel-closed-shadow-ask', () => {
    const unsafe = closed.some((ref) => {
      const root = ref.deref();
      return root && root.host.isConnected && foreign(root);
    });
    document.dispatchEvent(new Event(unsafe ? 'ombrel-closed-shadow-unsafe'
                                             : 'ombrel-closed-shadow-safe'));
  }, true);
})();)";
constexpr char kClosedShadowListener[] = R"(var closedShadowAnswer = null;
document.addEventListener('ombrel-closed-shadow-safe', () => { closedShadowAnswer = 'safe'; }, true);
document.addEventListener('ombrel-closed-shadow-unsafe', () => { closedShadowAnswer = 'unsafe'; },
                          true);)";

struct Pending {
  WebKitWebView* view;
  WebKitPermissionRequest* request;
  SharedHandler handler;
  unsigned kinds;

  Pending(WebKitWebView* v, WebKitPermissionRequest* r, SharedHandler h, unsigned k)
      : view(WEBKIT_WEB_VIEW(g_object_ref(v))),
        request(WEBKIT_PERMISSION_REQUEST(g_object_ref(r))),
        handler(std::move(h)),
        kinds(k) {}
  ~Pending() {
    g_object_unref(request);
    g_object_unref(view);
  }
};

void answer(WebKitPermissionRequest* request, bool granted) {
  if (granted) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
}

// The answer of a prompt, given once: a button, or none when the dialog went otherwise.
void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* held = static_cast<PermissionAnswer*>(data);
  if (*held) {
    const PermissionAnswer give = std::move(*held);
    *held = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) {
      give(true);
    } else if (response == GTK_RESPONSE_REJECT) {
      give(false);
    } else {
      give(std::nullopt);
    }
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void release_answer(gpointer data, GClosure*) {
  auto* held = static_cast<PermissionAnswer*>(data);
  if (*held) (*held)(std::nullopt);  // destroyed with its window, unanswered
  delete held;
}

void show_prompt(WebKitWebView* view, const std::string& question, PermissionAnswer give) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.c_str());
  if (parent && gtk_window_get_title(parent)) {
    gtk_window_set_title(GTK_WINDOW(dialog), gtk_window_get_title(parent));
  }
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Deny", GTK_RESPONSE_REJECT, "_Allow",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_response),
                        new PermissionAnswer(std::move(give)), release_answer,
                        static_cast<GConnectFlags>(0));
  gtk_widget_show(dialog);
}

void on_frames(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  PermissionRequest request;
  request.kinds = pending->kinds;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(pending->view, result, &error);
  if (value && jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    std::string lines = text ? text : "";
    g_free(text);
    for (std::size_t start = 0;;) {
      const auto end = lines.find('\n', start);
      request.requesters.push_back(lines.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    request.page_url = request.requesters.front();
  }
  if (value) g_object_unref(value);
  if (error) g_error_free(error);  // the page went: nobody to name, denied below
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(pending->view));
  request.window_visible = gtk_widget_is_toplevel(top) && gtk_widget_get_visible(top);

  const SharedHandler handler = pending->handler;
  if (!handler || !*handler) {
    answer(pending->request, false);
    return;
  }
  WebKitWebView* view = pending->view;
  auto shared = std::shared_ptr<Pending>(std::move(pending));
  (*handler)(
      request,
      [view](const std::string& question, PermissionAnswer give) {
        show_prompt(view, question, std::move(give));
      },
      [shared](bool granted) { answer(shared->request, granted); });
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  unsigned kinds = 0;
  std::vector<const char*> features;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    // Screen sharing is not among what the window offers.
    if (webkit_user_media_permission_is_for_display_device(media)) {
      webkit_permission_request_deny(request);
      return TRUE;
    }
    if (webkit_user_media_permission_is_for_video_device(media)) {
      kinds |= kPermissionCamera;
      features.push_back("camera");
    }
    if (webkit_user_media_permission_is_for_audio_device(media)) {
      kinds |= kPermissionMicrophone;
      features.push_back("microphone");
    }
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    kinds = kPermissionLocation;
    features.push_back("geolocation");
  } else {
    return FALSE;  // WebKit's own handling (notifications are the notification service's)
  }
  if (kinds == 0) {
    webkit_permission_request_deny(request);
    return TRUE;
  }
  auto* holder = static_cast<SharedHandler*>(g_object_get_data(G_OBJECT(view), kHandlerKey));
  auto* pending = new Pending(view, request, holder ? *holder : nullptr, kinds);
  const std::string script = frame_walk(features);
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      kWorld, nullptr, nullptr, on_frames, pending);
  return TRUE;
}

}  // namespace

void use_mock_capture_devices(bool on) { mock_capture = on; }

void watch_closed_shadow_roots(WebKitUserContentManager* manager, const char* const* allow) {
  WebKitUserScript* listener = webkit_user_script_new_for_world(
      kClosedShadowListener, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, allow, nullptr);
  webkit_user_content_manager_add_script(manager, listener);
  webkit_user_script_unref(listener);
  WebKitUserScript* hook =
      webkit_user_script_new(kClosedShadowHook, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, hook);
  webkit_user_script_unref(hook);
}

void enable_media(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  if (mock_capture) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
}

void route_permissions(WebKitWebView* view, PermissionHandler handler) {
  g_object_set_data_full(G_OBJECT(view), kHandlerKey,
                         new SharedHandler(std::make_shared<PermissionHandler>(std::move(handler))),
                         [](gpointer data) { delete static_cast<SharedHandler*>(data); });
}

}  // namespace ombrel::platform
