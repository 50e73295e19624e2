/*
 * Answers asset requests from a table of Brotli-compressed files, falling back to index.html when
 * the requested path has no entry. `serve_asset` reduces the URL to a path, tries a few keys with
 * `AssetTable::get`, and for an HTML page writes fresh nonces into the text and lists them, with
 * the table's hashes, in the Content-Security-Policy header. The policy passes through
 * `directives_of`, `add_sources` and `write_policy` in that order. The nonces in the header must
 * be the very ones written into the page, so both come from the same `replace_placeholders` call.
 */
#include "runtime/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <variant>

#include "base/mime.h"
#include "base/os_random.h"
#include "base/url.h"
#include "base/utf.h"

namespace ombrel::runtime {

namespace {

// One whole Brotli stream, nothing after it; anything else counts as damaged.
std::optional<std::vector<std::uint8_t>> decompress(std::span<const std::uint8_t> data) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!state) return std::nullopt;

  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 4096> chunk;
  std::size_t available_in = data.size();
  const std::uint8_t* next_in = data.data();
  for (;;) {
    std::size_t available_out = chunk.size();
    std::uint8_t* next_out = chunk.data();
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // `next_out` has moved past the bytes written in this pass, so only that part of the chunk is
    // appended. It is done before looking at the result because the last pass can also produce
    // output.
    out.insert(out.end(), chunk.data(), next_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// "/" followed by the components of `path` ("/" and "\" separate; empty and "." dropped).
std::string candidate_key(std::string_view path) {
  // For example, "a//./b\c" becomes "/a/b/c". A ".." is kept as an ordinary component, so it has
  // to match a table key literally.
  std::string key;
  std::size_t start = 0;
  // The `<=` is harmless at the end: when `end` is the size, `start` becomes size + 1 and the loop
  // stops.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

bool has_self_source(std::string_view sources) {
  std::size_t start = 0;
  while (start < sources.size()) {
    std::size_t end = sources.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = sources.size();
    // Compares whole tokens, so a longer source that merely contains 'self' does not count.
    if (sources.substr(start, end - start) == "'self'") return true;
    start = end + 1;
  }
  return false;
}

void append_source(std::string& sources, std::string_view source) {
  if (!sources.empty()) sources += ' ';
  sources += source;
}

// Replaces each placeholder occurrence, first to last, with a fresh nonce; returns the nonces.
std::expected<std::vector<std::uint64_t>, std::string> replace_placeholders(
    std::string& page, std::string_view placeholder, const NonceSource& nonce) {
  std::vector<std::uint64_t> nonces;
  std::size_t at = 0;
  while ((at = page.find(placeholder, at)) != std::string::npos) {
    auto value = nonce();
    // The page may be partly rewritten at this point, so a caller must not serve it after an
    // error.
    if (!value) return std::unexpected(value.error());
    const std::string text = std::to_string(*value);
    page.replace(at, placeholder.size(), text);
    // Continues after the inserted digits, so the search does not go over replaced text again.
    at += text.size();
    nonces.push_back(*value);
  }
  return nonces;
}

// Directives in the order they are written out: a map's iteration order, or a text's order.
using Directives = std::vector<std::pair<std::string, std::string>>;

std::string_view trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

Directives directives_of(const config::ContentPolicy& policy) {
  if (const auto* map = std::get_if<config::PolicyDirectives>(&policy)) {
    return {map->begin(), map->end()};
  }
  // A policy given as text is split at ";". "img-src a b; sandbox" gives ("img-src", "a b") and
  // ("sandbox", ""): without a blank, `space` is the item's length and the sources are empty.
  Directives out;
  const std::string_view text = std::get<std::string>(policy);
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view item = trim(text.substr(start, end - start));
    if (!item.empty()) {
      const std::size_t space = std::min(item.find_first_of(" \t"), item.size());
      out.emplace_back(std::string(item.substr(0, space)), std::string(trim(item.substr(space))));
    }
    start = end + 1;
  }
  return out;
}

void add_sources(Directives& policy, std::string_view directive,
                 const std::vector<std::uint64_t>& nonces, const std::vector<std::string>& hashes) {
  // With nothing to add, the directive is left alone. Creating it anyway would change the policy,
  // because a script-src or style-src takes the place of default-src for its kind.
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::find_if(policy.begin(), policy.end(),
                         [&](const auto& d) { return d.first == directive; });
  if (it == policy.end()) it = policy.emplace(policy.end(), std::string(directive), "");
  std::string& sources = it->second;
  // 'self' is added along with the nonces so that the page's own files still load under a
  // directive created here. An absent script-src with nonce 7 becomes "'self' 'nonce-7'".
  if (!has_self_source(sources)) append_source(sources, "'self'");
  for (std::uint64_t n : nonces) append_source(sources, "'nonce-" + std::to_string(n) + "'");
  for (const auto& h : hashes) append_source(sources, h);
}

std::string write_policy(const Directives& policy) {
  std::string out;
  for (const auto& [name, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += name;
    if (!sources.empty()) {
      out += ' ';
      out += sources;
    }
  }
  return out;
}

// Takes over the response built so far, so headers already set, such as
// Access-Control-Allow-Origin, stay on the failure.
platform::SchemeResponse plain_failure(platform::SchemeResponse response, std::string text) {
  response.status = 500;
  response.headers.set("Content-Type", "text/plain");
  response.body.assign(text.begin(), text.end());
  return response;
}

}  // namespace

AssetTable::AssetTable(std::vector<EmbeddedAsset> entries, std::vector<PolicyHash> global_hashes,
                       PageHashes page_hashes)
    : entries_(std::move(entries)),
      global_hashes_(std::move(global_hashes)),
      page_hashes_(std::move(page_hashes)) {
  // Sorting must come before the index is built, since the index stores positions in `entries_`.
  // Its keys are views of the constant key data, not of the vector. For a duplicate key, `emplace`
  // keeps the first position.
  std::sort(entries_.begin(), entries_.end(),
            [](const EmbeddedAsset& a, const EmbeddedAsset& b) { return a.key < b.key; });
  for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
}

std::optional<std::vector<std::uint8_t>> AssetTable::get(std::string_view key) const {
  const auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return decompress(entries_[it->second].content);
}

std::vector<PolicyHash> AssetTable::policy_hashes(std::string_view key) const {
  std::vector<PolicyHash> out = global_hashes_;
  if (const auto it = page_hashes_.find(key); it != page_hashes_.end()) {
    out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

std::expected<std::uint64_t, std::string> draw_nonce() {
  std::array<std::uint8_t, 8> bytes;
  if (auto ok = base::os_random(bytes); !ok) return std::unexpected(ok.error());
  std::uint64_t value;
  std::memcpy(&value, bytes.data(), sizeof value);
  return value;
}

platform::SchemeResponse serve_asset(const AssetTable& table, std::string_view request_url,
                                     std::string_view window_origin,
                                     const config::SecurityConfig& security,
                                     const NonceSource& nonce) {
  // The query and fragment are cut before decoding, so an encoded "%3F" stays part of the path. A
  // URL without the prefix gives an empty path and so index.html.
  std::string_view raw = request_url.substr(0, request_url.find_first_of("?#"));
  raw = raw.starts_with(kAssetRequestPrefix) ? raw.substr(kAssetRequestPrefix.size())
                                             : std::string_view{};

  platform::SchemeResponse response;
  response.status = 200;
  if (security.extra_response_headers) {
    for (const auto& [name, value] : *security.extra_response_headers) {
      response.headers.set(name, value);
    }
  }
  // Set after the configured headers, so the window's origin is the last value given for this
  // name.
  response.headers.set("Access-Control-Allow-Origin", std::string(window_origin));

  // One trailing slash is dropped, then one leading slash after decoding: "/docs/" becomes "docs"
  // and "/" becomes index.html.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  std::string path = base::percent_decode_lossy(raw);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // For "docs" the keys tried are /docs, /docs.html, /docs/index.html and /index.html. The last
  // lets a route known only to the front end load the main page.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  std::optional<std::vector<std::uint8_t>> content;
  std::string key;
  for (const auto& candidate : candidates) {
    key = candidate_key(candidate);
    // An entry that does not decompress counts as missing and the next candidate is tried. `key`
    // keeps the one that matched, which decides below whether this is HTML and which hashes apply.
    if ((content = table.get(key))) break;
  }
  if (!content) return plain_failure(std::move(response), "asset not found: " + path);

  if (ends_with(key, ".html")) {
    std::string page = base::utf8_lossy(
        std::string_view(reinterpret_cast<const char*>(content->data()), content->size()));
    if (security.content_policy) {
      Directives policy = directives_of(*security.content_policy);
      std::vector<std::string> script_hashes, style_hashes;
      for (auto& h : table.policy_hashes(key)) {
        (h.kind == PolicyHash::Kind::Script ? script_hashes : style_hashes)
            .push_back(std::move(h.source));
      }
      // When modification is disabled, the configured policy is sent without nonces or hashes and
      // the placeholders stay in the page.
      if (!security.disable_policy_modification) {
        auto scripts = replace_placeholders(page, kScriptNoncePlaceholder, nonce);
        if (!scripts) {
          return plain_failure(std::move(response), "cannot draw a nonce: " + scripts.error());
        }
        add_sources(policy, "script-src", *scripts, script_hashes);
        auto styles = replace_placeholders(page, kStyleNoncePlaceholder, nonce);
        if (!styles) {
          return plain_failure(std::move(response), "cannot draw a nonce: " + styles.error());
        }
        add_sources(policy, "style-src", *styles, style_hashes);
      }
      response.headers.set("Content-Security-Policy", write_policy(policy));
    }
    content->assign(page.begin(), page.end());
  }
  response.body = std::move(*content);

  std::string type;
  // The type follows the requested path, not the key served. SVG skips sniffing and goes by its
  // extension. A sniffed "text/plain" is too vague for scripts and style sheets, so the extension
  // decides there too.
  if (!ends_with(path, ".svg")) type = base::sniff_mime(response.body);
  if (type.empty() || type == "text/plain") type = base::mime_from_extension(path);
  if (type.empty()) type = "text/html";
  response.headers.set("Content-Type", type);
  return response;
}

std::string window_origin(std::string_view first_url, bool https_form) {
  const auto url = base::parse_url(first_url);
  if (!url || url->scheme == "data" || !url->host || url->host->empty()) return "null";
  if (url->scheme == "http" || url->scheme == "https") {
    std::string origin = url->scheme + "://" + *url->host;
    if (url->port) origin += ":" + std::to_string(*url->port);
    return origin;
  }
  return std::string(https_form ? "https" : "http") + "://" + url->scheme + ".localhost";
}

}  // namespace ombrel::runtime
