/*
 * Decides whether a page's command call may go ahead. CallOrigin::classify sorts the page's URL
 * into local or remote; CommandGate::check then looks the command up in the tables fixed at
 * construction and keeps the entries whose origin and labels match the call. When no entry is left
 * the call is refused, so a command has to be granted explicitly to pass.
 */
#include "config/gate.h"

#include <algorithm>
#include <utility>

#include "base/glob.h"
#include "config/origins.h"

namespace ombrel::config {

namespace {

bool is_custom_scheme(std::string_view name) {
  return std::ranges::find(kCustomSchemes, name) != kCustomSchemes.end();
}

bool is_local(const base::Url& url) {
  if (!url.host) return false;
  const std::string_view host = *url.host;
  if ((url.scheme == "http" || url.scheme == "https") && host == kAssetHost) return true;
  // A web view serving our schemes directly: canopy://localhost, ipc://localhost.
  if (is_custom_scheme(url.scheme) && host == kCustomSchemeHost) return true;
  // Where schemes are reached as <scheme>.localhost. The whole host must be that name: a
  // further label in front (x.canopy.localhost) is not one of our origins.
  if (host.ends_with(kLocalhostSuffix)) {
    // For ipc.localhost, 13 characters less the suffix's 10 leave ipc, which is a custom scheme.
    return is_custom_scheme(host.substr(0, host.size() - kLocalhostSuffix.size()));
  }
  return false;
}

// An empty pattern list matches no label.
bool any_glob(const std::vector<std::string>& patterns, std::string_view label) {
  return std::ranges::any_of(patterns,
                             [&](const std::string& p) { return base::glob_match(p, label); });
}

// The two contexts never cross: a local entry does not admit a remote page, nor a remote entry a
// local one.
bool fits(const GrantEntry& entry, const CallOrigin& origin) {
  if (entry.context == GrantEntry::Context::Local) return origin.kind == CallOrigin::Kind::Local;
  return origin.kind == CallOrigin::Kind::Remote && entry.pattern &&
         entry.pattern->matches(origin.url);
}

}  // namespace

CallOrigin CallOrigin::classify(const base::Url& page_url) {
  return CallOrigin{is_local(page_url) ? Kind::Local : Kind::Remote, page_url};
}

CommandGate::CommandGate(GrantTable grants, GrantTable denies)
    : grants_(std::move(grants)), denies_(std::move(denies)) {}

std::expected<std::vector<GrantEntry>, std::string> CommandGate::check(
    std::string_view command_key, std::string_view window_label, std::string_view webview_label,
    const CallOrigin& origin) const {
  const auto refused = [&] {
    return std::unexpected("Command " + std::string(command_key) + " not allowed by ACL");
  };
  // A denied key is refused before origin or labels are looked at, whatever the grants say.
  if (denies_.contains(command_key)) return refused();
  const auto it = grants_.find(command_key);
  if (it == grants_.end()) return refused();

  std::vector<GrantEntry> admitted;
  for (const auto& entry : it->second) {
    if (!fits(entry, origin)) continue;
    // Either label is enough: a matching window pattern admits the call even when the web view's
    // label matches nothing.
    if (any_glob(entry.webview_patterns, webview_label) ||
        any_glob(entry.window_patterns, window_label)) {
      admitted.push_back(entry);
    }
  }
  if (admitted.empty()) return refused();
  return admitted;
}

}  // namespace ombrel::config
