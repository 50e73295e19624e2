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
// The body of an async function in our world, whose answer lists the top-level address; then
// the address of each frame of the page's own origin (any of them may ask); then one empty
// address (an origin that is never ours) for each frame of another origin that was delegated
// one of `features`, and for each frame the walk cannot account for. Open shadow roots are
// walked like the documents, closed ones as far as the page's own scripts made them (see
// kClosedShadowHook), frames under a frame of another origin through its window. Every frame
// document the engine started announced itself (see kFrameRegistry): one the walk did not meet,
// and that cannot show where it sits, is a requester that is never ours. The walk waits for the
// announcements posted before it, so a frame that asked cannot be missed for being quick.
std::string frame_walk(const std::vector<const char*>& features) {
  std::string list;
  for (const char* f : features) list += std::string(list.empty() ? "'" : ", '") + f + "'";
  return "const wanted = [" + list + "];\n" +
         R"(const tags = ['IFRAME', 'FRAME', 'OBJECT'];
const out = [location.href];
const accounted = new Set();
const walked = new Set();
const delegated = (frame) => (frame.getAttribute('allow') || '').toLowerCase()
    .split(';').some((d) => wanted.includes(d.trim().split(/\s+/)[0]));
const documentOf = (w) => { try { return w.document; } catch (e) { return null; } };
// Below a frame of another origin nothing is asked about unless that frame was delegated.
const beneath = (w) => {
  for (let i = 0; i < w.length; ++i) {
    const child = w[i];
    if (child && !accounted.has(child)) { accounted.add(child); beneath(child); }
  }
};
const take = (w, isDelegated) => {
  if (!w || accounted.has(w)) return;
  accounted.add(w);
  const inner = documentOf(w);
  if (inner) {
    if (/^https?:/.test(inner.location.href)) out.push(inner.location.href);
    walk(inner);
  } else {
    if (isDelegated) out.push('');
    beneath(w);
  }
};
const visit = (root) => {
  for (const el of root.querySelectorAll('*')) {
    if (el.shadowRoot) visit(el.shadowRoot);
    if (tags.includes(el.tagName)) take(el.contentWindow, delegated(el));
  }
};
// The frames in the closed roots the page's scripts made, as the hook of a document tells.
const ask = (doc) => {
  const told = [];
  let answered = false;
  const plain = (e) => told.push([e.source, false]);
  const given = (e) => told.push([e.source, true]);
  const done = () => { answered = true; };
  doc.addEventListener('ombrel-closed-frame', plain, true);
  doc.addEventListener('ombrel-closed-frame-delegated', given, true);
  doc.addEventListener('ombrel-closed-shadow-done', done, true);
  doc.dispatchEvent(new Event('ombrel-closed-shadow-ask'));
  doc.removeEventListener('ombrel-closed-frame', plain, true);
  doc.removeEventListener('ombrel-closed-frame-delegated', given, true);
  doc.removeEventListener('ombrel-closed-shadow-done', done, true);
  return answered ? told : null;
};
const walk = (doc) => {
  if (walked.has(doc)) return;
  walked.add(doc);
  visit(doc);
  const told = ask(doc);
  if (told) {
    for (const [w, isDelegated] of told) take(w, isDelegated);
  } else if (doc === document) {
    out.push('');
  }
  const w = doc.defaultView;
  for (let i = 0; w && i < w.length; ++i) {
    if (!accounted.has(w[i])) { out.push(''); break; }
  }
};
const check = () => {
  accounted.add(window);
  walk(document);
  const started = typeof ombrelFrames === 'undefined' ? null : ombrelFrames;
  if (!started) {
    out.push('');
    return out.join('\n');
  }
  // A frame of the page's origin shows its element, even inside a closed root: that root is
  // walked too.
  for (let grew = true; grew;) {
    grew = false;
    for (const w of started) {
      if (w.closed) { started.delete(w); continue; }
      if (accounted.has(w)) continue;
      let owner = null;
      try { owner = w.frameElement; } catch (e) {}
      if (!owner) continue;
      const root = owner.getRootNode();
      if (root.nodeType === Node.DOCUMENT_NODE) walk(root); else visit(root);
      take(w, delegated(owner));
      grew = true;
    }
  }
  for (const w of started) {
    if (!w.closed && !accounted.has(w)) { out.push(''); break; }
  }
  return out.join('\n');
};
return new Promise((resolve) => {
  const run = () => { try { resolve(check()); } catch (e) { resolve(''); } };
  setTimeout(() => resolve(''), 10000);
  if (typeof ombrelAfterMessages === 'function') ombrelAfterMessages(run); else run();
});)";
}

// Every frame document, whatever its origin, tells the top-level document of one of our
// addresses that it started, in our world: a frame inside a shadow tree is not among the
// windows a document lists, and the frame walk has no other way to learn of one the page's
// closed roots hide. Only the top-level document's side keeps the frames (their windows, until
// closed), and lets the walk run once every announcement posted before it was taken. Page
// scripts neither see these messages nor can they send one for a window other than their own.
std::string frame_registry(const std::vector<std::string>& addresses) {
  std::string ours;
  for (const auto& a : addresses) ours += (ours.empty() ? "'" : ", '") + a + "'";
  return "(() => {\n  const ours = [" + ours + "];\n" + R"(  const started = 'ombrel-frame-started';
  if (window !== top) {
    const chain = location.ancestorOrigins;
    const topOrigin = chain && chain.length ? chain[chain.length - 1] : 'null';
    if (topOrigin === 'null' || ours.includes(topOrigin)) top.postMessage(started, '*');
    return;
  }
  const frames = new Set();
  const waiting = new Map();
  let next = 0;
  globalThis.ombrelFrames = frames;
  globalThis.ombrelAfterMessages = (done) => {
    const mark = 'ombrel-frame-walk-' + (++next) + '-' + Math.random();
    waiting.set(mark, done);
    window.postMessage(mark, '*');
  };
  addEventListener('message', (e) => {
    if (e.data === started) {
      e.stopImmediatePropagation();
      if (e.source && e.source !== window && e.source.top === window) frames.add(e.source);
    } else if (e.source === window && waiting.has(e.data)) {
      e.stopImmediatePropagation();
      const done = waiting.get(e.data);
      waiting.delete(e.data);
      done();
    }
  }, true);
})();)";
}

// The page's closed shadow roots are out of the frame walk's reach. In every document of our
// addresses, the page's own attachShadow and attachInternals note each closed root (internals
// also reach one declared in markup), and when the walk asks (an event on the document) the
// frames in them are told, each with its window and whether it was delegated a feature.
constexpr char kClosedShadowHook[] = R"((() => {
  const attach = Element.prototype.attachShadow;
  const attachInternals = HTMLElement.prototype.attachInternals;
  const roots = [];
  const internals = [];
  Element.prototype.attachShadow = function (init) {
    const root = attach.call(this, init);
    if (root.mode === 'closed') roots.push(new WeakRef(root));
    return root;
  };
  if (attachInternals) {
    HTMLElement.prototype.attachInternals = function () {
      const given = attachInternals.call(this);
      internals.push(new WeakRef(given));
      return given;
    };
  }
  const features = ['camera', 'microphone', 'geolocation'];
  const delegated = (frame) => (frame.getAttribute('allow') || '').toLowerCase().split(';')
      .some((d) => features.includes(d.trim().split(/\s+/)[0]));
  document.addEventListener('ombrel-closed-shadow-ask', () => {
    const seen = new Set();
    const tell = (root) => {
      if (!root || seen.has(root) || !root.host.isConnected) return;
      seen.add(root);
      for (const el of root.querySelectorAll('*')) {
        if (el.shadowRoot) tell(el.shadowRoot);
        if (!['IFRAME', 'FRAME', 'OBJECT'].includes(el.tagName) || !el.contentWindow) continue;
        const type = delegated(el) ? 'ombrel-closed-frame-delegated' : 'ombrel-closed-frame';
        document.dispatchEvent(new MessageEvent(type, {source: el.contentWindow}));
      }
    };
    for (const ref of roots) tell(ref.deref());
    for (const ref of internals) {
      const given = ref.deref();
      if (given) tell(given.shadowRoot);
    }
    document.dispatchEvent(new Event('ombrel-closed-shadow-done'));
  }, true);
})();)";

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
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), "거부(_D)", GTK_RESPONSE_REJECT, "허용(_A)",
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
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(pending->view, result, &error);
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
  const std::string body = frame_walk(features);
  webkit_web_view_call_async_javascript_function(view, body.c_str(),
                                                 static_cast<gssize>(body.size()), nullptr, kWorld,
                                                 nullptr, nullptr, on_frames, pending);
  return TRUE;
}

}  // namespace

void use_mock_capture_devices(bool on) { mock_capture = on; }

void watch_page_frames(WebKitUserContentManager* manager, const std::vector<std::string>& addresses,
                       const char* const* allow) {
  const std::string registry = frame_registry(addresses);
  WebKitUserScript* frames = webkit_user_script_new_for_world(
      registry.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, frames);
  webkit_user_script_unref(frames);
  WebKitUserScript* hook =
      webkit_user_script_new(kClosedShadowHook, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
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
