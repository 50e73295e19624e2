/*
 * Runs manifest texts through parse_manifest_json and read_manifest, then checks the fields or the
 * error text that come out. Parsing yields a reduced JSON value beside the body's text, and the
 * typed manifest is read from that result. Most cases go through one helper that joins the two
 * steps; the depth, size and field-dropping tests call them separately to see what lies between.
 * The last tests pass typed manifests to select_entry and pairs of versions to is_update. No state
 * is shared between tests.
 */
#include <gtest/gtest.h>

#include "services/updater/manifest.h"

namespace {

using namespace ombrel::services::updater;
using ombrel::base::parse_semver;

// The prefix keeps the two stages apart: an error without "not JSON: " came from read_manifest.
std::expected<UpdateManifest, std::string> read(std::string_view text) {
  auto json = parse_manifest_json(text);
  if (!json) return std::unexpected("not JSON: " + json.error());
  return read_manifest(*json);
}

TEST(UpdaterManifest, BothForms) {
  // Both leading `v`s are dropped from the version, and the unknown key `extra` does no harm.
  auto flat = read(R"({"version":"vv1.2.0","notes":"n","pub_date":"2024-05-01T10:00:00+09:00",
                       "url":"https://h/p.exe","signature":"s","extra":1})");
  ASSERT_TRUE(flat) << flat.error();
  EXPECT_EQ(flat->version.to_string(), "1.2.0");
  EXPECT_EQ(flat->notes, "n");
  ASSERT_TRUE(flat->pub_date);
  EXPECT_EQ(flat->pub_date->offset_seconds, 9 * 3600);
  ASSERT_TRUE(flat->flat);
  EXPECT_EQ(flat->flat->url.href(), "https://h/p.exe");

  // `name` stands in for `version` here, and `platforms` takes the place of the top-level `url`
  // and `signature`.
  auto per = read(R"({"name":"1.2.0","platforms":{
      "windows-x86_64":{"url":"https://h/a.exe","signature":"a"},
      "windows-x86_64-nsis":{"url":"https://h/b.exe","signature":"b"}}})");
  ASSERT_TRUE(per) << per.error();
  EXPECT_FALSE(per->flat);
  EXPECT_EQ(per->platforms->size(), 2u);
  // An absent `notes` stays nullopt rather than becoming an empty string.
  EXPECT_EQ(per->notes, std::nullopt);
}

TEST(UpdaterManifest, FailureTexts) {
  // Each expected text is only a prefix, since the `pub_date` message goes on after its colon.
  // `version` with `name` counts as a duplicate just as a repeated `version` does.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"url":"https://h/p","signature":"s"})", "missing field `version`"},
      {R"({"version":"1.2.0","name":"1.2.0","url":"https://h/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"1.2.0","version":"1.3.0","url":"https://h/p","signature":"s"})",
       "duplicate field `version`"},
      {R"({"version":"1.2","url":"https://h/p","signature":"s"})", "expected major.minor.patch"},
      {R"({"version":"1.2.0","signature":"s"})",
       "the `url` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://h/p"})",
       "the `signature` field was not set on the updater response"},
      {R"({"version":"1.2.0","url":"https://h/p","signature":"s","pub_date":"yesterday"})",
       "invalid value for `pub_date`: "},
      {R"({"version":"1.2.0","platforms":{"k":{"url":"https://h/p"}}})",
       "missing field `signature`"},
      {R"({"version":1,"url":"https://h/p","signature":"s"})",
       "invalid type: integer `1`, expected a string"},
  };
  for (const auto& [text, error] : cases) {
    auto manifest = read(text);
    ASSERT_FALSE(manifest) << text;
    EXPECT_TRUE(manifest.error().starts_with(error)) << manifest.error();
  }
  EXPECT_FALSE(parse_manifest_json("{not json"));
}

// A valid flat manifest with one extra key holding `depth` nested arrays.
std::string nested_manifest(std::size_t depth) {
  // The enclosing object is a level too, so `depth` arrays make a text nested `depth` + 1 levels
  // deep.
  return R"({"version":"1.2.0","url":"https://h/p","signature":"s","extra":)" +
         std::string(depth, '[') + std::string(depth, ']') + "}";
}

TEST(UpdaterManifest, ServerControlsNeitherDepthNorSize) {
  // Deeper than the limit anywhere, even far past it, is refused before any value is built.
  for (std::size_t depth : {std::size_t(kMaxManifestDepth), std::size_t(100'000)}) {
    auto json = parse_manifest_json(nested_manifest(depth));
    ASSERT_FALSE(json) << depth;
    EXPECT_EQ(json.error(), "the update manifest is nested more than 128 levels deep");
  }
  // One level less is a manifest; its body is kept as text, the extra key is not read.
  auto deep = parse_manifest_json(nested_manifest(kMaxManifestDepth - 1));
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->text, nested_manifest(kMaxManifestDepth - 1));
  EXPECT_FALSE(deep->value.contains("extra"));
  EXPECT_TRUE(read_manifest(*deep));

  std::string big = R"({"version":"1.2.0","url":"https://h/p","signature":"s","notes":")";
  // The 2 leaves room for the closing quote and brace, so the body is exactly kMaxManifestBytes
  // long.
  big += std::string(kMaxManifestBytes - big.size() - 2, 'n') + "\"}";
  EXPECT_TRUE(parse_manifest_json(big));
  // The extra byte goes inside the string, so the JSON stays valid and only its size can be
  // refused.
  big.insert(big.size() - 2, "n");
  EXPECT_EQ(parse_manifest_json(big).error(), manifest_size_text());
}

TEST(UpdaterManifest, OnlyItsOwnFieldsAreKept) {
  // What the reader keeps decides what it can report: wrong types still say so, unknown keys
  // and the contents of arrays and of foreign entry fields are dropped.
  auto json = parse_manifest_json(
      "\xEF\xBB\xBF"
      R"({"version":"1.2.0","junk":{"a":[1,2]},"platforms":{
        "k":{"url":"https://h/a","signature":"a","more":[1]},"bad":{"url":[1,[2]],"signature":"b"}}})");
  ASSERT_TRUE(json) << json.error();
  // The dump lists keys in sorted order, not in input order. `[1,[2]]` shrinks to `[]`, enough to
  // report the wrong type later.
  EXPECT_EQ(
      json->value.dump(),
      R"({"platforms":{"bad":{"signature":"b","url":[]},"k":{"signature":"a","url":"https://h/a"}},"version":"1.2.0"})");
  // The three-byte UTF-8 byte order mark is gone from the kept text.
  EXPECT_TRUE(json->text.starts_with("{"));
  // One bad entry fails the whole manifest, although `k` is well formed.
  EXPECT_EQ(read_manifest(*json).error(), "invalid type: sequence, expected a string");
  auto array = parse_manifest_json("[[],[],{}]");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->value, nlohmann::json::array());
  EXPECT_EQ(read_manifest(*array).error(),
            "invalid type: sequence, expected struct UpdateManifest");
}

TEST(UpdaterManifest, EntrySelection) {
  auto only_plain = read(R"({"version":"1.2.0","platforms":{
      "windows-x86_64":{"url":"https://h/a","signature":"a"}}})");
  auto only_msi = read(R"({"version":"1.2.0","platforms":{
      "windows-x86_64-msi":{"url":"https://h/m","signature":"m"}}})");
  ASSERT_TRUE(only_plain && only_msi);
  const std::vector<std::string> keys = {"windows-x86_64-nsis", "windows-x86_64"};

  // With no target the fallback keys are used: the first is absent here, so the second supplies
  // "a".
  auto chosen = select_entry(*only_plain, std::nullopt, keys);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->signature, "a");

  auto none = select_entry(*only_msi, std::nullopt, keys);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were "
            "found in the response `platforms` object");

  auto target = select_entry(*only_msi, "windows-x86_64-msi", keys);
  ASSERT_TRUE(target);
  EXPECT_EQ(target->signature, "m");
  // A named target does not fall back: `windows-x86_64` is both in the manifest and among the
  // keys, yet the lookup fails.
  auto missing = select_entry(*only_plain, "windows-x86_64-msi", keys);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "the platform `windows-x86_64-msi` was not found in the response `platforms` object");
}

TEST(UpdaterDecision, Versions) {
  struct Case {
    const char* release;
    bool allow_downgrades;
    bool update;
  };
  // Without downgrades only a higher release is an update; with them any different one is. Build
  // metadata counts, so 1.1.0+2 is above 1.1.0, while 1.1.0-rc.1 is below it.
  const Case cases[] = {
      {"1.1.1", false, true},     {"1.1.0", false, false},      {"1.0.9", false, false},
      {"1.1.0+2", false, true},   {"1.1.0-rc.1", false, false}, {"2.0.0", false, true},
      {"1.0.9", true, true},      {"1.1.0", true, false},       {"1.1.0+2", true, true},
      {"1.1.0-rc.1", true, true},
  };
  const auto current = *parse_semver("1.1.0");
  for (const auto& c : cases) {
    EXPECT_EQ(is_update(current, *parse_semver(c.release), c.allow_downgrades), c.update)
        << c.release << (c.allow_downgrades ? " (downgrades allowed)" : "");
  }
}

}  // namespace
