// The update endpoint's answer (`UpdateManifest`), the choice of its platform entry and the
// decision whether it is an update.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "base/semver.h"
#include "base/url.h"

namespace ombrel::services::updater {

struct PlatformEntry {
  base::Url url;
  std::string signature;
};

struct UpdateManifest {
  base::SemVer version;
  std::optional<std::string> notes;
  std::optional<base::DateTime> pub_date;
  // Per-platform form when "platforms" is given, else the flat form's one entry.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<PlatformEntry> flat;
};

// Bounds on what an update server may send as its manifest: far above any real one, low
// enough that neither memory nor a worker's stack depends on the server.
inline constexpr std::size_t kMaxManifestBytes = 4 * 1024 * 1024;
inline constexpr int kMaxManifestDepth = 128;

// A response body as JSON. Only the manifest's own fields are kept as values; the body itself
// is kept as text for the page. Keys given twice in the top-level object are listed (the value
// keeps the last one); they make reading the manifest fail.
struct ManifestJson {
  nlohmann::json value;
  std::vector<std::string> duplicate_keys;
  std::string text;  // the body, a valid JSON text without its byte-order mark
};
// Fails with the JSON reader's error, or when the body is over kMaxManifestBytes or nested
// deeper than kMaxManifestDepth.
std::expected<ManifestJson, std::string> parse_manifest_json(std::string_view body);
// "the update manifest is larger than the limit of N bytes".
std::string manifest_size_text();

// Errors: "missing field `version`", "duplicate field `...`", the version reader's error,
// the URL reader's error, "invalid value for `pub_date`: ...", and the flat form's
// "the `url` field was not set on the updater response" /
// "the `signature` field was not set on the updater response".
std::expected<UpdateManifest, std::string> read_manifest(const ManifestJson& json);

// The entry for `target` when the page gave one, else for the first candidate present.
std::expected<PlatformEntry, std::string> select_entry(const UpdateManifest& manifest,
                                                       const std::optional<std::string>& target,
                                                       const std::vector<std::string>& candidates);

// With downgrades allowed: any difference, build metadata included. Otherwise: greater,
// build metadata as the last tie-break.
bool is_update(const base::SemVer& current, const base::SemVer& release, bool allow_downgrades);

}  // namespace ombrel::services::updater
