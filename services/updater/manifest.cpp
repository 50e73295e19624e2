/*
 * Turns an update server's answer into typed values and picks the entry to download. The body
 * passes through parse_manifest_json, which bounds it and drops unused values, then read_manifest,
 * which checks types and fills either `platforms` or `flat`, and then select_entry, which relies
 * on one of the two being set. is_update stands apart and only compares versions. Failures travel
 * back as text, and the first one found ends the reading.
 */
#include "services/updater/manifest.h"

#include <algorithm>

#include "runtime/args.h"

namespace ombrel::services::updater {

namespace {

using Json = nlohmann::json;
using Fail = std::unexpected<std::string>;

// Has three outcomes: an error for a wrong type, nullopt for a missing or null field, else the
// text. Callers therefore test twice, first the expected and then the optional. An empty string
// counts as given.
std::expected<std::optional<std::string>, std::string> optional_text(const Json& object,
                                                                     const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) return Fail(runtime::type_mismatch_text(*it, "a string"));
  return it->get<std::string>();
}

std::expected<PlatformEntry, std::string> read_entry(const Json& value) {
  if (!value.is_object()) return Fail(runtime::type_mismatch_text(value, "struct PlatformEntry"));
  auto url = optional_text(value, "url");
  if (!url) return Fail(url.error());
  if (!*url) return Fail("missing field `url`");
  auto signature = optional_text(value, "signature");
  if (!signature) return Fail(signature.error());
  if (!*signature) return Fail("missing field `signature`");
  // Parsed last, so a missing signature is reported before a malformed address.
  auto parsed = base::parse_url(**url);
  if (!parsed) return Fail(parsed.error());
  return PlatformEntry{std::move(*parsed), std::move(**signature)};
}

// Serves twice: the parse filter drops top-level keys not listed here, and read_manifest rejects
// repeats of the listed ones. A field newly read there must be added here too, or it will look
// missing.
constexpr const char* kFields[] = {"version",   "name", "notes",    "pub_date",
                                   "platforms", "url",  "signature"};

// Measures nesting through the reader's event interface; stops at the first level too deep.
struct DepthProbe : nlohmann::json_sax<Json> {
  int depth = 0;
  bool too_deep = false;

  // Counts the container being opened; false stops the parse. With the limit at 128, the outermost
  // container is level 1, the 128th still passes and the 129th sets too_deep.
  bool enter() {
    if (++depth <= kMaxManifestDepth) return true;
    too_deep = true;
    return false;
  }
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return enter(); }
  bool key(string_t&) override { return true; }
  // The comma discards the new depth and returns true. Returning the depth itself would read as
  // false when the outermost container closes at 0.
  bool end_object() override { return --depth, true; }
  bool start_array(std::size_t) override { return enter(); }
  bool end_array() override { return --depth, true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;  // the second reading reports it
  }
};

}  // namespace

std::string manifest_size_text() {
  return "the update manifest is larger than the limit of " + std::to_string(kMaxManifestBytes) +
         " bytes";
}

std::expected<ManifestJson, std::string> parse_manifest_json(std::string_view body) {
  // Measured before the byte-order mark is cut off, so its three bytes count towards the limit.
  if (body.size() > kMaxManifestBytes) return Fail(manifest_size_text());
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  // The reader builds values without recursion, but nothing else that touches them (copies,
  // writing them out) is so careful: measure the nesting first, without building anything.
  DepthProbe probe;
  // The result is not used, since a syntax error gives false as well; too_deep alone tells that
  // the nesting was the cause.
  Json::sax_parse(body.begin(), body.end(), &probe);
  if (probe.too_deep) {
    return Fail("the update manifest is nested more than " + std::to_string(kMaxManifestDepth) +
                " levels deep");
  }

  ManifestJson out;
  std::vector<std::string> seen;
  // Keep only what the manifest reads: its own top-level fields and, under "platforms", each
  // entry's "url" and "signature". The page gets the body as text, so nothing else is needed.
  std::vector<Json::value_t> open(kMaxManifestDepth + 2, Json::value_t::null);
  std::string top_key;
  // The parser's filter: false drops the key or value. In
  // {"platforms":{"linux":{"url":"u","size":5}}} the key "platforms" comes at depth 1, "linux" at
  // 2, and "url" and "size" at 3, where "size" is dropped. A value has the same depth as its key.
  auto keep = [&](int depth, Json::parse_event_t event, Json& parsed) {
    using E = Json::parse_event_t;
    // What is inside was filtered already; false here would throw away the finished container.
    if (event == E::object_end || event == E::array_end) return true;
    if (depth < 0 || static_cast<std::size_t>(depth) >= open.size()) return false;
    if (event == E::object_start) open[depth] = Json::value_t::object;
    if (event == E::array_start) open[depth] = Json::value_t::array;
    // The root is kept whatever its type, so read_manifest can name the mismatch.
    if (depth == 0) return true;
    const bool platforms = top_key == "platforms";
    if (event == E::key) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (depth == 1) {
        // The parsed object silently keeps the last of two equal keys, so a repeat can be noticed
        // only while reading. Unknown keys are listed as well; read_manifest passes over them.
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) {
          out.duplicate_keys.push_back(key);
        } else {
          seen.push_back(key);
        }
        // Set for dropped keys too, so what lies beneath them is not taken for part of
        // "platforms".
        top_key = key;
        return std::find(std::begin(kFields), std::end(kFields), key) != std::end(kFields);
      }
      if (depth == 2) return platforms;
      return depth == 3 && platforms && (key == "url" || key == "signature");
    }
    // A value: kept under an object (whose key decided already), never inside an array.
    return open[depth - 1] == Json::value_t::object && (depth == 1 || (platforms && depth <= 3));
  };
  try {
    out.value = Json::parse(body.begin(), body.end(), keep);
  } catch (const Json::exception& e) {
    return Fail(e.what());
  }
  out.text = std::string(body);
  return out;
}

std::expected<UpdateManifest, std::string> read_manifest(const ManifestJson& json) {
  const Json& object = json.value;
  if (!object.is_object())
    return Fail(runtime::type_mismatch_text(object, "struct UpdateManifest"));
  for (const auto& key : json.duplicate_keys) {
    // A repeated key outside kFields is harmless, while "name" given twice is reported as
    // `version`.
    if (std::find(std::begin(kFields), std::end(kFields), key) != std::end(kFields)) {
      return Fail("duplicate field `" + (key == "name" ? std::string("version") : key) + "`");
    }
  }
  UpdateManifest manifest;

  // "name" is another spelling of "version".
  auto version = object.find("version");
  if (auto name = object.find("name"); name != object.end()) {
    if (version != object.end()) return Fail("duplicate field `version`");
    version = name;
  }
  if (version == object.end()) return Fail("missing field `version`");
  if (!version->is_string()) return Fail(runtime::type_mismatch_text(*version, "a string"));
  auto parsed = base::parse_semver(version->get_ref<const std::string&>(), true);
  if (!parsed) return Fail(parsed.error());
  manifest.version = std::move(*parsed);

  auto notes = optional_text(object, "notes");
  if (!notes) return Fail(notes.error());
  manifest.notes = std::move(*notes);

  auto date = optional_text(object, "pub_date");
  if (!date) return Fail(date.error());
  if (*date) {
    auto when = base::parse_rfc3339(**date);
    if (!when) return Fail("invalid value for `pub_date`: " + when.error());
    manifest.pub_date = *when;
  }

  // A null "platforms" counts as absent and leads to the flat form. An empty object does not: it
  // gives an empty map, in which select_entry finds nothing.
  if (auto platforms = object.find("platforms");
      platforms != object.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return Fail(runtime::type_mismatch_text(*platforms, "a map"));
    std::map<std::string, PlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      // One bad entry fails the whole manifest, even if it is for another platform.
      auto entry = read_entry(value);
      if (!entry) return Fail(entry.error());
      entries.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(entries);
    // Returns before the top-level "url" and "signature" are looked at, so `flat` stays empty.
    return manifest;
  }

  auto url = optional_text(object, "url");
  if (!url) return Fail(url.error());
  if (!*url) return Fail("the `url` field was not set on the updater response");
  auto signature = optional_text(object, "signature");
  if (!signature) return Fail(signature.error());
  if (!*signature) return Fail("the `signature` field was not set on the updater response");
  auto address = base::parse_url(**url);
  if (!address) return Fail(address.error());
  manifest.flat = PlatformEntry{std::move(*address), std::move(**signature)};
  return manifest;
}

std::expected<PlatformEntry, std::string> select_entry(const UpdateManifest& manifest,
                                                       const std::optional<std::string>& target,
                                                       const std::vector<std::string>& candidates) {
  // `flat` is read without a test because read_manifest sets it whenever `platforms` is absent.
  // The flat form ignores `target`.
  if (!manifest.platforms) return *manifest.flat;
  const auto& platforms = *manifest.platforms;
  // A target that was asked for has no fallback: the candidates are not tried when it is missing.
  if (target) {
    auto it = platforms.find(*target);
    if (it == platforms.end()) {
      return Fail("the platform `" + *target +
                  "` was not found in the response `platforms` object");
    }
    return it->second;
  }
  // The order of `candidates` is the preference, not the order of the map.
  for (const auto& key : candidates) {
    if (auto it = platforms.find(key); it != platforms.end()) return it->second;
  }
  // Two candidates "a" and "b" give ["a", "b"]; dump() adds the quotes and any escapes.
  std::string list = "[";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i) list += ", ";
    list += Json(candidates[i]).dump();
  }
  list += "]";
  return Fail("None of the fallback platforms `" + list +
              "` were found in the response `platforms` object");
}

bool is_update(const base::SemVer& current, const base::SemVer& release, bool allow_downgrades) {
  // From 2.0.0 to 1.9.0 this is true, while the comparison below gives false.
  if (allow_downgrades) return !(release == current);
  return base::total_order(release, current) > 0;
}

}  // namespace ombrel::services::updater
