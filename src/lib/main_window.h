// The one window `main`: its settings, the navigation policy and opening refused addresses.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "platform/shell.h"
#include "platform/webview.h"
#include "platform/window.h"

namespace ombrel::app {

inline constexpr char kMainLabel[] = "main";
inline constexpr char kMainTitle[] = "Ombrel";
// The web view's message channel the bridge's second transport posts to.
inline constexpr char kMessageChannel[] = "ombrel";
inline constexpr platform::LogicalSize kMainInnerSize{1180, 780};
inline constexpr platform::LogicalSize kMainMinSize{380, 560};

// "https://" + web app host + "/chats".
std::string start_address();
// "https://" + web app host: the one origin that may ask for camera, microphone or location.
std::string web_app_origin();

struct NavigationHosts {
  std::string webapp_host;
  std::string backend_domain;  // subdomains admitted, never the domain itself
  std::string challenge_host;
  // The deployment's own back-end host: when set, the only back-end host admitted.
  std::string backend_project_host;

  // Whether `host` is the back end: the project host when one is pinned, else any subdomain of
  // the back-end domain.
  bool is_backend(std::string_view host) const;

  static NavigationHosts built_in();
};

// Decides every top-level navigation, and hands the refused ones meant for the system to it.
// The app's hosts load; an http, https, mailto or tel target elsewhere is opened externally;
// every other scheme is refused.
class NavigationPolicy {
 public:
  using Opener = std::function<void(const std::string& href)>;
  NavigationPolicy(NavigationHosts hosts, Opener open_external);

  // The decision alone: nothing is opened, the same target always gets the same verdict.
  platform::NavigationVerdict decide(const base::Url& target) const;
  // The web view's question: a text that does not parse is refused.
  platform::NavigationVerdict decide(std::string_view target) const;

  // The hand-off: a target decided kOpenExternally goes to `open_external` as we serialise it
  // (its outcome is not looked at); any other target is not handed anywhere.
  void hand_off(std::string_view target);

 private:
  NavigationHosts hosts_;
  Opener open_external_;
};

// "scheme://host[:port]" of the pages the bridge belongs to: the web app's and the local asset
// origin in the form this system's web view uses.
std::vector<std::string> bridge_page_addresses();

// What the web view runs in its pages (runtime/page_scripts.h).
struct MainPageScripts {
  std::vector<std::string> document_start;
  std::vector<std::string> addresses;
  std::string relay;  // Linux only
};

// How the window's loads end, for the offline page (src/lib/offline.h).
struct MainLoadHooks {
  std::function<bool(std::string_view url, platform::LoadFailure why)> failed;
  std::function<void(std::string_view url)> committed;
};

// The address the main window shows the offline page as: on the asset origin in the form this
// system's web view serves it.
std::string offline_page_address();

// Creates the window `main` with its web view and loads the start address; `shown` false makes
// it hidden (a start at login).
std::expected<platform::Window*, std::string> create_main_window(
    platform::WindowSystem& windows, platform::Shell& shell, MainPageScripts scripts,
    std::function<void(const platform::PageContext&, std::string)> on_message,
    std::function<void()> on_page_committed = {}, MainLoadHooks loads = {}, bool shown = true);

}  // namespace ombrel::app
