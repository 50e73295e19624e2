#include "src/lib/main_window.h"

#include "config/origins.h"
#include "config/web_app.h"
#include "ombrel/build_settings.h"
#include "runtime/open_external.h"
#include "runtime/page_scripts.h"

namespace ombrel::app {

std::string start_address() { return web_app_origin() + "/chats"; }
std::string web_app_origin() { return "https://" + config::web_app_host(); }

bool NavigationHosts::is_backend(std::string_view host) const {
  if (!backend_project_host.empty()) return host == backend_project_host;
  const std::string dotted = "." + backend_domain;
  return host.size() > dotted.size() && host.ends_with(dotted);
}

NavigationHosts NavigationHosts::built_in() {
  return {config::web_app_host(), settings::kBackendDomain, settings::kChallengeHost,
          settings::kBackendProjectHost};
}

NavigationPolicy::NavigationPolicy(NavigationHosts hosts, Opener open_external)
    : hosts_(std::move(hosts)), open_external_(std::move(open_external)) {}

platform::NavigationVerdict NavigationPolicy::decide(const base::Url& target) const {
  using enum platform::NavigationVerdict;
  if (target.scheme == "about" || target.scheme == "blob" || target.scheme == "data") return kLoad;
  if (target.scheme == "https" && target.host) {
    const std::string& host = *target.host;
    // The web app host may name a port (a dev server's): then the port must match too.
    if (config::on_host(target, hosts_.webapp_host)) return kLoad;
    if (hosts_.is_backend(host)) return kLoad;
    if (host == hosts_.challenge_host) return kLoad;
  }
  // Only what a browser or mail or phone program takes leaves the window: a page must not make
  // the system start whatever handler some other scheme names.
  const bool openable = target.scheme == "http" || target.scheme == "https" ||
                        target.scheme == "mailto" || target.scheme == "tel";
  return openable ? kOpenExternally : kRefuse;
}

platform::NavigationVerdict NavigationPolicy::decide(std::string_view target) const {
  // A target we cannot parse cannot be judged: the web view's own parser may still load it
  // (an A-label our IDNA step refuses, say), so it stays out of the window and off the system.
  auto url = base::parse_url(target);
  if (!url) return platform::NavigationVerdict::kRefuse;
  return decide(*url);
}

void NavigationPolicy::hand_off(std::string_view target) {
  // Decided again here, so that no caller can hand the system what the policy keeps from it.
  auto url = base::parse_url(target);
  if (!url || decide(*url) != platform::NavigationVerdict::kOpenExternally) return;
  if (open_external_) open_external_(url->href());
}

std::vector<std::string> bridge_page_addresses() {
  std::vector<std::string> addresses{web_app_origin()};
  const std::string asset_scheme(config::kAssetScheme);
  if (runtime::host_page_os() == runtime::PageOs::kWindows) {
    addresses.push_back("http://" + std::string(config::kAssetHost));
    addresses.push_back("https://" + std::string(config::kAssetHost));
  } else {
    addresses.push_back(asset_scheme + "://" + std::string(config::kCustomSchemeHost));
  }
  return addresses;
}

std::string offline_page_address() {
  if (runtime::host_page_os() == runtime::PageOs::kWindows) {
    return "https://" + std::string(config::kAssetHost) + "/";
  }
  return std::string(config::kAssetScheme) + "://" + std::string(config::kCustomSchemeHost) + "/";
}

std::expected<platform::Window*, std::string> create_main_window(
    platform::WindowSystem& windows, platform::Shell& shell, MainPageScripts scripts,
    std::function<void(const platform::PageContext&, std::string)> on_message,
    std::function<void()> on_page_committed, MainLoadHooks loads, bool shown) {
  const std::string address = start_address();
  if (!base::parse_url(address)) return std::unexpected("invalid start address " + address);

  platform::WindowOptions window{
      .label = kMainLabel,
      .title = kMainTitle,
      .inner = kMainInnerSize,
      .min_inner = kMainMinSize,
      .centred = true,
      .shown = shown,
  };
  auto policy = std::make_shared<NavigationPolicy>(
      NavigationHosts::built_in(),
      [&shell](const std::string& href) { (void)runtime::OpenExternal(shell, href); });
  platform::WebViewOptions view{
      .label = kMainLabel,
      .document_start_scripts = std::move(scripts.document_start),
      .script_addresses = std::move(scripts.addresses),
      .on_navigation = [policy](std::string_view url) { return policy->decide(url); },
      .open_external = [policy](std::string_view url) { policy->hand_off(url); },
      .message_channel = kMessageChannel,
      .on_message = std::move(on_message),
      .relay_script = std::move(scripts.relay),
      .on_page_committed = std::move(on_page_committed),
      .on_load_failed = std::move(loads.failed),
      .on_load_committed = std::move(loads.committed),
  };
  auto created = windows.create(std::move(window), std::move(view));
  if (!created) return std::unexpected(created.error());
  (*created)->webview().load(address);
  return *created;
}

}  // namespace ombrel::app
