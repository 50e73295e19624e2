// The web view inside a window: scripts, custom schemes, navigation hook, message channel.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/downloads.h"
#include "platform/http.h"
#include "platform/media_permissions.h"
#include "platform/thread_check.h"

namespace ombrel::platform {

// Who asked: the window and web view labels and the address of the page.
struct PageContext {
  std::string window_label;
  std::string webview_label;
  std::string page_url;
};

// Completes a scheme request; call at most once, on any thread. Never calling it leaves the
// page's request pending (used for calls that deserve no answer).
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler =
    std::function<void(const PageContext&, SchemeRequest, SchemeResponder respond)>;

// What becomes of a top-level navigation.
enum class NavigationVerdict {
  kLoad,            // it loads in the web view
  kRefuse,          // it goes nowhere
  kOpenExternally,  // it goes nowhere here; the system's handler is given it instead
};

// Why a main-frame load failed, as far as the program tells causes apart.
enum class LoadFailure {
  kRefused,      // the host answered that nothing listens there
  kUnreachable,  // no route, the network is down, the connection dropped before an answer
  kNameNotResolved,
  kTimedOut,
  kTls,        // the server's certificate or the TLS handshake
  kCancelled,  // stopped: by the user, by a newer load or by the navigation policy
  kOther,
};

// Settings shared by every web view of the process; fixed before the first view exists.
struct WebContextOptions {
  // Scheme name -> handler. Registered secure and CORS-enabled.
  std::map<std::string, SchemeHandler> schemes;
  // Test builds only: a PEM leaf certificate trusted for `trusted_host`.
  std::string trusted_certificate_pem;
  std::vector<std::string> trusted_hosts;
  // Downloads the pages start, where the backend saves them itself.
  DownloadOptions downloads;
  // Test builds only: stand-in camera and microphone where the web view has them.
  bool mock_capture_devices = false;
  // Test builds only: the web inspector (the context menu's Inspect Element). Never in a
  // release: it would let anyone at the keyboard run script in the page with its session.
  bool inspector = false;
};

struct WebViewOptions {
  std::string label = "main";
  // Run in the main frame before any page script, in this order, on pages of these addresses
  // only ("scheme://host[:port]").
  std::vector<std::string> document_start_scripts;
  std::vector<std::string> script_addresses;
  // Top-level navigations only: what becomes of `url`, decided without acting on it (the web
  // view may ask again for the same navigation). Absent: everything loads.
  std::function<NavigationVerdict(std::string_view url)> on_navigation;
  // Carries out a kOpenExternally verdict the web view acted on. Absent: nothing is opened.
  std::function<void(std::string_view url)> open_external;
  // Name of the page's message channel and its handler (message text, and the address of the
  // top-level document that sent it in `page_url`). Only that document can send: messages from
  // frames never arrive.
  std::string message_channel;
  std::function<void(const PageContext&, std::string message)> on_message;
  // Linux: the channel lives in an isolated script world, where this script (from
  // runtime::relay_script) hands the bridge's texts on as "<sender address>\n<text>".
  std::string relay_script;
  // A new page replaced the old one in the main frame (before its scripts run).
  std::function<void()> on_page_committed;
  // The main frame's load of `url` failed; true when the handler put a page of its own in its
  // place (show_local_page), so the web view shows no error page of its own.
  std::function<bool(std::string_view url, LoadFailure why)> on_load_failed;
  // The main frame committed a page of `url` (a server answered).
  std::function<void(std::string_view url)> on_load_committed;
};

// Asks `options` about the navigation to `url` and hands a target sent elsewhere to the
// system; true when it loads in the web view.
inline bool follow_navigation(const WebViewOptions& options, std::string_view url) {
  if (!options.on_navigation) return true;
  const NavigationVerdict verdict = options.on_navigation(url);
  if (verdict == NavigationVerdict::kOpenExternally && options.open_external) {
    options.open_external(url);
  }
  return verdict == NavigationVerdict::kLoad;
}

// One web view. Main thread only, but for its label: each public member that acts checks the
// thread once, here, and calls the backend's `do_` member.
class WebView {
 public:
  virtual ~WebView() = default;
  // Any thread: fixed for the web view's life.
  const std::string& label() const { return do_label(); }
  void load(std::string_view url) {
    main_thread_only("WebView::load");
    do_load(url);
  }
  // Runs `script` in the main frame of the current page.
  void evaluate(std::string_view script) {
    main_thread_only("WebView::evaluate");
    do_evaluate(script);
  }
  std::string url() const {
    main_thread_only("WebView::url");
    return do_url();
  }
  // Shows `html` in the main frame as the page `address`, an address of the asset origin that
  // the navigation policy is not asked about. False where the backend has no way.
  bool show_local_page(std::string_view html, std::string_view address) {
    main_thread_only("WebView::show_local_page");
    return do_show_local_page(html, address);
  }
  // Decides the page's camera, microphone and location requests where the web view leaves them
  // to the program; a web view that prompts by itself ignores it.
  void set_permission_handler(PermissionHandler handler) {
    main_thread_only("WebView::set_permission_handler");
    do_set_permission_handler(std::move(handler));
  }

 protected:
  virtual const std::string& do_label() const = 0;
  virtual void do_load(std::string_view url) = 0;
  virtual void do_evaluate(std::string_view script) = 0;
  virtual std::string do_url() const = 0;
  virtual bool do_show_local_page(std::string_view /*html*/, std::string_view /*address*/) {
    return false;
  }
  virtual void do_set_permission_handler(PermissionHandler) {}
};

}  // namespace ombrel::platform
