// The embedded asset table (the front end built into the executable) and how requests to the
// asset origin are answered from it.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "config/app_config.h"
#include "config/origins.h"
#include "platform/http.h"

namespace ombrel::runtime {

// One file of the front end: "/" + its path inside the front-end directory, and the file
// compressed as one Brotli stream. Both views point at constant data.
struct EmbeddedAsset {
  std::string_view key;
  std::span<const std::uint8_t> content;
};

// A content-policy hash source (e.g. "'sha256-...'") for inline scripts or styles.
struct PolicyHash {
  enum class Kind { Script, Style } kind = Kind::Script;
  std::string source;
};

class AssetTable {
 public:
  using PageHashes = std::map<std::string, std::vector<PolicyHash>, std::less<>>;

  AssetTable(std::vector<EmbeddedAsset> entries, std::vector<PolicyHash> global_hashes,
             PageHashes page_hashes);

  // The decompressed content of the entry with exactly this key; nothing when the key is
  // missing or its data does not decompress.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  // Every entry, content still compressed, in key order.
  const std::vector<EmbeddedAsset>& list() const { return entries_; }
  // The global hashes followed by the ones kept for this HTML key.
  std::vector<PolicyHash> policy_hashes(std::string_view key) const;

 private:
  std::vector<EmbeddedAsset> entries_;
  std::unordered_map<std::string_view, std::size_t> index_;
  std::vector<PolicyHash> global_hashes_;
  PageHashes page_hashes_;
};

// The table generated at build time from the offline/ directory (tools/compress_asset).
AssetTable build_embedded_assets();

// The prefix in front of the path of every asset request as the core sees it. The Windows
// backend rewrites "http(s)://canopy.localhost" requests into this form before serving.
inline constexpr std::string_view kAssetRequestPrefix = "canopy://localhost";
static_assert(kAssetRequestPrefix.starts_with(config::kAssetScheme) &&
              kAssetRequestPrefix.substr(config::kAssetScheme.size()).starts_with("://") &&
              kAssetRequestPrefix.ends_with(config::kCustomSchemeHost));
// The placeholders a served page may carry; each occurrence becomes a fresh nonce.
inline constexpr std::string_view kScriptNoncePlaceholder = "__OMBREL_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__OMBREL_STYLE_NONCE__";

// Draws one nonce: 8 bytes of the OS random source as a native-endian unsigned number.
using NonceSource = std::function<std::expected<std::uint64_t, std::string>()>;
std::expected<std::uint64_t, std::string> draw_nonce();

// Answers one request to the asset origin. `window_origin` is the requesting window's origin
// (see window_origin below); it becomes Access-Control-Allow-Origin. `security` gives the
// content policy applied to HTML pages and the extra response headers. Safe to call from any
// thread: every call decompresses its own copy and draws its own nonces.
platform::SchemeResponse serve_asset(const AssetTable& table, std::string_view request_url,
                                     std::string_view window_origin,
                                     const config::SecurityConfig& security,
                                     const NonceSource& nonce = draw_nonce);

// The origin of a window, fixed from its first URL: "null" for data: and host-less URLs,
// scheme://host[:port] for http(s), otherwise "http(s)://<scheme>.localhost" (https when the
// web view uses the https form of custom schemes).
std::string window_origin(std::string_view first_url, bool https_form);

}  // namespace ombrel::runtime
