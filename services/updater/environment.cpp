/*
 * Builds the strings an update check works with: the request URL with its variables filled in, and
 * the keys a manifest is searched by. The URL is changed as plain text and parsed again at the
 * end, so a value that breaks it surfaces as a parse error. The list of known keys comes from the
 * same function that gives the keys for one program, which keeps both spellings alike.
 */
#include "services/updater/environment.h"

#include <algorithm>

namespace ombrel::services::updater {

namespace {

// The search goes on behind the inserted text, so a value that contains `from` is not replaced
// again and the loop ends. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : version) {
    if (c < 32 || c == 127 || c == '+' || c > 127) {
      out += '%';
      // The high half of the byte comes first: '+' is 0x2B, so "1.0+5" becomes "1.0%2B5".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::expected<base::Url, std::string> fill_endpoint(const base::Url& endpoint,
                                                    const TemplateValues& values) {
  std::string text = endpoint.href();
  const std::string version = encode_version(values.current_version);
  const std::string bundle =
      values.bundle ? std::string(installer_kind_name(*values.bundle)) : "unknown";
  const std::pair<const char*, const std::string*> vars[] = {
      {"current_version", &version},
      {"target", &values.target},
      {"arch", &values.arch},
      {"bundle_type", &bundle},
  };
  for (const auto& [name, value] : vars) {
    replace_all(text, std::string("%7B%7B") + name + "%7D%7D", *value);
  }
  // Braces may stand encoded in one part of a URL and plain in another, so both spellings are
  // replaced.
  for (const auto& [name, value] : vars) {
    replace_all(text, std::string("{{") + name + "}}", *value);
  }
  return base::parse_url(text);
}

std::vector<std::string> platform_key_candidates(std::string_view os, std::string_view arch,
                                                 std::optional<BundleKind> bundle) {
  const std::string base = std::string(os) + "-" + std::string(arch);
  std::vector<std::string> keys;
  if (bundle) keys.push_back(base + "-" + std::string(installer_kind_name(*bundle)));
  keys.push_back(base);
  return keys;
}

std::span<const BundleKind> bundle_kinds_on(std::string_view os) {
  static constexpr BundleKind kWindows[] = {BundleKind::Nsis, BundleKind::Msi};
  static constexpr BundleKind kLinux[] = {BundleKind::Deb, BundleKind::Rpm, BundleKind::AppImage};
  if (os == kOsWindows) return kWindows;
  if (os == kOsLinux) return kLinux;
  return {};
}

std::vector<std::string> known_platform_keys() {
  std::vector<std::string> keys;
  auto add = [&](const std::vector<std::string>& candidates) {
    for (const auto& key : candidates) {
      // The plain os-arch key comes back with every kind; only its first copy is kept, in order.
      if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    }
  };
  for (std::string_view os : kOsNames) {
    for (std::string_view arch : kArchNames) {
      add(platform_key_candidates(os, arch, std::nullopt));
      for (BundleKind kind : bundle_kinds_on(os)) add(platform_key_candidates(os, arch, kind));
    }
  }
  return keys;
}

}  // namespace ombrel::services::updater
