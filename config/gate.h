// The permission gate every page command passes before it is dispatched.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "base/url_pattern.h"

namespace ombrel::config {

// Where a call comes from: a local page (asset origin) or a remote one with its URL.
struct CallOrigin {
  enum class Kind { Local, Remote } kind = Kind::Remote;
  base::Url url;

  // Decides local vs remote for a calling page's URL.
  static CallOrigin classify(const base::Url& page_url);
};

struct GrantEntry {
  enum class Context { Local, Remote } context = Context::Local;
  std::optional<base::UrlPattern> pattern;  // remote entries only
  std::vector<std::string> window_patterns;
  std::vector<std::string> webview_patterns;
  std::optional<std::uint64_t> scope;
};

using GrantTable = std::map<std::string, std::vector<GrantEntry>, std::less<>>;

class CommandGate {
 public:
  CommandGate(GrantTable grants, GrantTable denies);

  // Admitted: the matching entries. Refused: "Command <key> not allowed by ACL".
  std::expected<std::vector<GrantEntry>, std::string> check(std::string_view command_key,
                                                            std::string_view window_label,
                                                            std::string_view webview_label,
                                                            const CallOrigin& origin) const;

  const GrantTable& grants() const { return grants_; }

 private:
  GrantTable grants_;
  GrantTable denies_;
};

}  // namespace ombrel::config
