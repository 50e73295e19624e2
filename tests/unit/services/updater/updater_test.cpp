// Check and download over a scripted HTTP client.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "base/base64.h"
#include "ombrel/version.h"
#include "services/updater/manifest.h"
#include "services/updater/updater.h"
#include "services/updater/verify.h"
#include "tests/unit/services/updater/scripted_http.h"

namespace {

using namespace ombrel::services::updater;
using ombrel::platform::HttpRequest;
using ombrel::tests::Reply;
using ombrel::tests::ScriptedHttp;
using Json = nlohmann::json;

// Reads the file in binary mode because package and signature bytes are compared and hashed as
// they are, and a text-mode read on Windows would change line ends. A path that can't be opened
// gives an empty string, not a failure here, so a missing vector shows up later as a failed
// expectation.
std::string vector_file(const std::string& name) {
  std::ifstream in(std::string(OMBREL_SOURCE_DIR) + "/tests/unit/services/updater/vectors/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// The public key and the signature both travel as base64 of the whole minisign text file, so the
// file text passes through here before it goes into the config or a manifest.
std::string b64(const std::string& s) {
  return ombrel::base::base64_encode(std::vector<std::uint8_t>(s.begin(), s.end()));
}

// The first endpoint template of Fixture with its placeholders filled in. Replies are keyed by the
// expanded URL, so a test that scripts this key also checks that the target is `windows`, the arch
// `x86_64` and the version 1.1.0.
constexpr char kFirst[] = "https://one.test/desktop/windows/x86_64/1.1.0";
constexpr char kSecond[] = "https://two.test/u?v=1.1.0";
constexpr char kPackageUrl[] = "https://cdn.test/Ombrel-1.2.0.exe";

// Holds what an Updater is built from. Tests change `config`, `env` and the scripted replies first
// and call updater() afterwards. The HTTP client is shared, so each Updater made here adds to the
// same request list, which the test can read once the call is over.
struct Fixture {
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  UpdaterConfig config;
  Environment env;

  explicit Fixture(std::string pubkey = b64(vector_file("key.pub"))) {
    config.endpoints = {*ombrel::base::parse_url(
                            "https://one.test/desktop/{{target}}/{{arch}}/{{current_version}}"),
                        *ombrel::base::parse_url("https://two.test/u?v={{current_version}}")};
    config.pubkey = std::move(pubkey);
    env.current_version = "1.1.0";  // older than the releases served below
    // Fills `{{bundle_type}}` with `nsis`, which the URL scripted in RequestAndRecord depends on.
    env.bundle = BundleKind::Nsis;
    env.args = {"C:\\Ombrel\\ombrel.exe"};
  }
  Updater updater() const { return Updater(config, env, http); }
  // A 200 answer with the document as one chunk and no transport error. Tests that need a split
  // body, extra headers or invalid JSON build the Reply themselves.
  static Reply manifest(const Json& json) { return {200, {}, {json.dump()}, std::nullopt}; }
};

// The form without `platforms`, with the URL and signature at the top level. The default `sig` is
// no real signature, yet check() still offers the release: the signature is first verified during
// download().
Json flat_manifest(const std::string& version, const std::string& signature = "sig") {
  return {{"version", version}, {"url", kPackageUrl}, {"signature", signature}};
}

// Unless told otherwise, the updater runs as the version the program was built as: the one
// {{current_version}} sends and releases are compared with.
TEST(UpdaterEnvironment, RunsAsTheBuiltVersion) {
  EXPECT_EQ(Environment{}.current_version, ombrel::version::kText);
}

// Walks two endpoints in order and tells from the number of requests whether the second was asked.
// Failures such as a 404, a transport error or a manifest lacking a field move on to the next
// endpoint, while a 204, a body that is not JSON or a readable manifest ends the check.
TEST(UpdaterCheck, EndpointOutcomes) {
  struct Case {
    const char* what;
    std::optional<Reply> first, second;
    std::string result;  // "null", "error:<text>" or the version found
    std::size_t requests;
  };
  const Reply not_found{404, {}, {"nope"}, std::nullopt};
  // Three rows pin which error survives. `timed out` followed by a 404 stays `timed out`, since a
  // 404 sets no error of its own. When both manifests are invalid, the later one's missing
  // `signature` is reported and not the earlier missing `url`. A `1.1.0+2` release counts as newer
  // than 1.1.0, although SemVer precedence ignores build metadata.
  const Case cases[] = {
      {"204 ends the check", Reply{204, {}, {}, std::nullopt},
       Fixture::manifest(flat_manifest("2.0.0")), "null", 1},
      {"404 then a release", not_found, Fixture::manifest(flat_manifest("v1.1.1")), "1.1.1", 2},
      {"only failures", not_found, not_found, std::string("error:") + kNoValidRelease, 2},
      {"a transport error is remembered", Reply{0, {}, {}, "timed out"}, not_found,
       "error:timed out", 2},
      {"a later manifest clears an earlier error", Fixture::manifest({{"url", "x"}}),
       Fixture::manifest(flat_manifest("1.2.0")), "1.2.0", 2},
      {"an invalid manifest everywhere",
       Fixture::manifest({{"version", "1.2.0"}, {"signature", "s"}}),
       Fixture::manifest({{"version", "1.2.0"}, {"url", kPackageUrl}}),
       "error:the `signature` field was not set on the updater response", 2},
      {"a body that is not JSON ends the check", Reply{200, {}, {"<html>"}, std::nullopt},
       Fixture::manifest(flat_manifest("1.2.0")), "error:", 1},
      {"the same version", Fixture::manifest(flat_manifest("1.1.0")), std::nullopt, "null", 1},
      {"an older version", Fixture::manifest(flat_manifest("1.0.9")), std::nullopt, "null", 1},
      {"build metadata decides", Fixture::manifest(flat_manifest("1.1.0+2")), std::nullopt,
       "1.1.0+2", 1},
  };
  for (const auto& c : cases) {
    Fixture f;
    // An endpoint left as nullopt gets no scripted reply. The rows that do so expect one request,
    // so the check has to end before it reaches that endpoint.
    if (c.first) f.http->replies[kFirst] = *c.first;
    if (c.second) f.http->replies[kSecond] = *c.second;
    auto found = f.updater().check({});
    // check() has three outcomes: an error, success with no update, and success with a release.
    // They are flattened to one string so that a row can state any of them. The version is printed
    // from its parsed form, so `v1.1.1` comes out as `1.1.1`.
    std::string got = !found    ? "error:" + found.error()
                      : !*found ? "null"
                                : (*found)->version.to_string();
    // A bare `error:` stands for a JSON parse error. Its full text comes from the JSON library, so
    // only the beginning is compared.
    if (c.result == "error:") {
      EXPECT_TRUE(got.starts_with("error:[json.exception.parse_error")) << c.what << ": " << got;
    } else {
      EXPECT_EQ(got, c.result) << c.what;
    }
    EXPECT_EQ(f.http->requests.size(), c.requests) << c.what;
  }
}

TEST(UpdaterCheck, DowngradesAllowed) {
  // With downgrades allowed the older 1.0.9 is offered to a program at 1.1.0, but an equal version
  // is still no update.
  for (const auto& [version, offered] :
       std::vector<std::pair<std::string, bool>>{{"1.0.9", true}, {"1.1.0", false}}) {
    Fixture f;
    f.config.allow_downgrades = true;
    f.http->replies[kFirst] = Fixture::manifest(flat_manifest(version));
    auto found = f.updater().check({});
    // Success is checked apart from the offer: the second row expects a check that succeeds and
    // holds no release.
    ASSERT_TRUE(found);
    EXPECT_EQ(found->has_value(), offered) << version;
  }
}

TEST(UpdaterCheck, RequestAndRecord) {
  Fixture f;
  f.config.endpoints.resize(1);
  // The target given in the request replaces `{{target}}` as it stands, so the URL expands to
  // `windows-x86_64-msi/nsis`. The bundle part still comes from the environment.
  f.config.endpoints[0] = *ombrel::base::parse_url("https://one.test/{{target}}/{{bundle_type}}");
  f.http->replies["https://one.test/windows-x86_64-msi/nsis"] = Fixture::manifest(
      {{"version", "v1.2.0"},
       {"notes", "Fixes"},
       {"pub_date", "2024-05-01T01:00:00.500Z"},
       {"platforms",
        {{"windows-x86_64-msi", {{"url", "https://cdn.test/a.msi"}, {"signature", "m"}}},
         {"windows-x86_64", {{"url", "https://cdn.test/a.exe"}, {"signature", "e"}}}}}});
  CheckRequest request;
  request.headers.items = {{"X-Channel", "beta"}};
  request.timeout = std::chrono::milliseconds(1500);
  // Also picks the entry in `platforms`. Both keys exist in the manifest, so getting `a.msi` with
  // signature `m` shows that the exact target was used and not the plain `windows-x86_64`.
  request.target = "windows-x86_64-msi";
  auto found = f.updater().check(request);
  ASSERT_TRUE(found) << found.error();
  ASSERT_TRUE(*found);
  const UpdateRecord& record = **found;
  EXPECT_EQ(record.download_url.href(), "https://cdn.test/a.msi");
  EXPECT_EQ(record.signature, "m");
  EXPECT_EQ(record.target, "windows-x86_64-msi");
  EXPECT_EQ(record.headers.items, request.headers.items);  // without the added Accept
  EXPECT_TRUE(record.restart);

  const HttpRequest& sent = f.http->requests.at(0);
  EXPECT_EQ(sent.headers.get("Accept"), "application/json");
  EXPECT_EQ(sent.headers.get("X-Channel"), "beta");
  EXPECT_EQ(sent.timeout, std::chrono::milliseconds(1500));
  EXPECT_EQ(sent.user_agent, "ombrel-desktop-updater/1.1.0");
  // Accepting invalid certificates and plain HTTP both stay off unless the settings ask for them.
  EXPECT_FALSE(sent.accept_invalid_certs || sent.allow_http);

  // The 7 is the caller's resource id and returns as `rid`. The expected text also fixes the key
  // order, the version without its `v` and the fraction `.500` shortened to `.5`.
  auto metadata = update_metadata(7, record);
  ASSERT_TRUE(metadata);
  EXPECT_TRUE(metadata->starts_with(
      R"({"rid":7,"currentVersion":"1.1.0","version":"1.2.0","date":"2024-05-01T01:00:00.5Z","body":"Fixes","rawJson":{)"))
      << *metadata;
}

TEST(UpdaterCheck, HostileManifests) {
  // Inserts a member right after the opening brace, giving `{"x":[[...]],"signature":...}`. The
  // object itself is one level, so `depth` arrays make a document `depth + 1` levels deep.
  auto nested = [](std::size_t depth) {
    return flat_manifest("1.2.0").dump().insert(
        1, "\"x\":" + std::string(depth, '[') + std::string(depth, ']') + ",");
  };
  // The second body is nothing but spaces, one byte over the limit. It would also fail as JSON, so
  // getting the size text shows that the length is checked before parsing.
  const std::pair<std::string, std::string> refused[] = {
      {nested(100'000), "the update manifest is nested more than 128 levels deep"},
      {std::string(kMaxManifestBytes + 1, ' '), manifest_size_text()},
  };
  for (const auto& [body, error] : refused) {
    Fixture f;
    f.http->replies[kFirst] = {200, {}, {body}, std::nullopt};
    // A good release waits at the second endpoint. The check must fail all the same: a body over a
    // limit ends it and does not fall through to the next endpoint.
    f.http->replies[kSecond] = Fixture::manifest(flat_manifest("1.3.0"));
    auto found = f.updater().check({});
    ASSERT_FALSE(found) << error;
    EXPECT_EQ(found.error(), error);
  }

  // Within the limits the page gets the body as the server wrote it, deep or not.
  Fixture f;
  // One level is the object, so this is the deepest body that is still accepted.
  const std::string body = nested(kMaxManifestDepth - 1);
  // The cut at byte 40 makes the body arrive in two chunks, which have to be joined before
  // parsing.
  f.http->replies[kFirst] = {200, {}, {body.substr(0, 40), body.substr(40)}, std::nullopt};
  auto found = f.updater().check({});
  ASSERT_TRUE(found && *found);
  auto metadata = update_metadata(3, **found);
  ASSERT_TRUE(metadata);
  // Compares the raw text byte for byte. `x` comes first in the body, while a dump of the parsed
  // document would sort it after `version`, so this fails if the manifest is written out again
  // from its parsed form.
  EXPECT_TRUE(metadata->ends_with(",\"rawJson\":" + body + "}"));
  EXPECT_TRUE(Json::accept(*metadata));
}

TEST(UpdaterCheck, BodiesAreNeverEncoded) {
  // The page's own Accept-Encoding would get a body nothing decodes: every request asks for
  // the plain body, and an encoded answer fails that endpoint with a clear text.
  Fixture f;
  // An encoded answer is a failure of this endpoint alone, so the check goes on to the second one,
  // where `identity` is accepted as a plain body.
  f.http->replies[kFirst] = {200, {{"Content-Encoding", "gzip"}}, {"\x1f\x8b"}, std::nullopt};
  f.http->replies[kSecond] = {
      200, {{"Content-Encoding", "identity"}}, {flat_manifest("1.2.0").dump()}, std::nullopt};
  CheckRequest request;
  request.headers.items = {{"Accept-Encoding", "gzip"}};
  auto found = f.updater().check(request);
  ASSERT_TRUE(found && *found);
  for (const auto& sent : f.http->requests) {
    EXPECT_EQ(sent.headers.get("Accept-Encoding"), "identity");
  }
  EXPECT_EQ((*found)->headers.items, request.headers.items);  // the page's, as it gave them

  // With the second endpoint now answering 404, the encoding error of the first one is what
  // check() reports.
  f.http->replies[kSecond] = {404, {}, {}, std::nullopt};
  EXPECT_EQ(f.updater().check(request).error(),
            "the update server answered with content encoding `gzip`, which was not asked for");
}

TEST(UpdaterCheck, MetadataDates) {
  // Fractions lose their trailing zeros, so `.500` becomes `.5`, while nine significant digits
  // stay whole. The offset is kept as given and not converted to UTC, and a lowercase `t` is
  // written as `T`.
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01T10:00:00+09:00", "2024-05-01T10:00:00+09:00"},
      {"2024-05-01T01:00:00Z", "2024-05-01T01:00:00Z"},
      {"2024-05-01T01:00:00.500Z", "2024-05-01T01:00:00.5Z"},
      {"2024-05-01t01:00:00.000000001-00:30", "2024-05-01T01:00:00.000000001-00:30"},
  };
  for (const auto& [in, out] : cases) {
    UpdateRecord record;
    record.date = *ombrel::base::parse_rfc3339(in);
    auto metadata = update_metadata(1, record);
    ASSERT_TRUE(metadata);
    EXPECT_EQ(Json::parse(*metadata)["date"], out);
  }
  // A release without a date gives a JSON null, so the key is there either way.
  UpdateRecord none;
  EXPECT_EQ(Json::parse(*update_metadata(1, none))["date"], nullptr);
  UpdateRecord far;
  // RFC 3339 has four digits for the year, so 10000 can't be written and the whole metadata call
  // fails.
  far.date = ombrel::base::DateTime{.year = 10000};
  EXPECT_EQ(update_metadata(1, far).error(), "Failed to format date");
}

TEST(UpdaterCheck, NoEndpoints) {
  Fixture f;
  f.config.endpoints.clear();
  EXPECT_EQ(f.updater().check({}).error(), kNoEndpoints);
}

// Gets its record from a real check(), so it takes over the reply at `kFirst`. The result is
// dereferenced unchecked, which holds as long as 1.2.0 is newer than the fixture's version. The
// key plays no part here, so the record can be made even with an unreadable public key.
UpdateRecord package_record(const Fixture& f) {
  f.http->replies[kFirst] =
      Fixture::manifest(flat_manifest("1.2.0", b64(vector_file("version.minisig"))));
  return **f.updater().check({});
}

// Shared by the tests that pass record_event, so each of their rounds clears it before the
// download.
std::vector<Json> events;
// Takes an ordered_json, which keeps the order in which keys were added. Parsing the dump into a
// plain Json sorts them, so the later comparisons look at content alone and the order has to be
// checked here.
auto record_event = [](const nlohmann::ordered_json& e) {
  // The wire order of the keys is part of the event's form.
  if (e.contains("data")) {
    EXPECT_EQ(e.begin().key(), "event");
  }
  events.push_back(Json::parse(e.dump()));
};

TEST(UpdaterDownload, EventsThenVerification) {
  const std::string package = vector_file("package.bin");
  const std::string length = std::to_string(package.size());
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    Json content_length;
  };
  // A leading plus is accepted and the header name matches in any case. A length that can't be
  // read, such as `12x`, counts as not announced: `contentLength` is null and the download still
  // succeeds.
  const Case cases[] = {
      {"with Content-Length", {{"Content-Length", length}}, package.size()},
      {"with a plus sign", {{"content-length", "+" + length}}, package.size()},
      {"without Content-Length", {}, nullptr},
      {"unreadable Content-Length", {{"Content-Length", "12x"}}, nullptr},
  };
  for (const auto& c : cases) {
    Fixture f;
    const UpdateRecord record = package_record(f);
    f.http->replies[kPackageUrl] = {
        200, c.headers, {package.substr(0, 1000), package.substr(1000)}, std::nullopt};
    events.clear();
    auto bytes = f.updater().download(record, {}, record_event);
    ASSERT_TRUE(bytes) << c.what << ": " << bytes.error();
    EXPECT_EQ(bytes->size(), package.size());
    // One Started, one Progress for each of the two chunks, then Finished.
    ASSERT_EQ(events.size(), 4u) << c.what;
    EXPECT_EQ(events[0],
              (Json{{"event", "Started"}, {"data", {{"contentLength", c.content_length}}}}))
        << c.what;
    EXPECT_EQ(events[1], (Json{{"event", "Progress"}, {"data", {{"chunkLength", 1000}}}}));
    EXPECT_EQ(events[2]["data"]["chunkLength"], package.size() - 1000);
    EXPECT_EQ(events[3], (Json{{"event", "Finished"}}));
    EXPECT_EQ(f.http->requests.back().headers.get("Accept"), "application/octet-stream");
  }
}

TEST(UpdaterDownload, SignatureOverEveryChunk) {
  // The prehashed signature's hash is taken as the chunks arrive, the other one's check reads
  // the whole buffer: either way a byte changed anywhere fails, whatever the chunking.
  const std::string package = vector_file("package.bin");
  const std::string length = std::to_string(package.size());
  const std::size_t last = package.size() - 1;
  struct Case {
    const char* signature;
    // Ascending offsets into the body, none beyond its size. `{1, 2, 3, 1000}` gives chunks of 1,
    // 1, 1 and 997 bytes, then the rest.
    std::vector<std::size_t> cuts;  // chunk boundaries
    std::optional<std::size_t> flipped;
    bool announced;
    const char* announced_as = nullptr;  // a length other than the body's
  };
  const Case cases[] = {
      {"version.minisig", {1, 2, 3, 1000}, std::nullopt, true},
      {"version.minisig", {1, 2, 3, 1000}, std::nullopt, false},
      {"version.minisig", {1000}, 0, true},
      {"version.minisig", {1000}, last, false},
      // Announced too short: the block grows, and the hash goes on inline from there.
      {"version.minisig", {1000, 2000}, std::nullopt, true, "0"},
      {"version.minisig", {1000, 2000}, last, true, "0"},
      {"legacy.minisig", {1, 2000}, std::nullopt, true},
      {"legacy.minisig", {1, 2000}, last, true},
  };
  for (const auto& c : cases) {
    const std::string what = std::string(c.signature) + (c.flipped ? ", tampered" : "");
    Fixture f;
    f.http->replies[kFirst] =
        Fixture::manifest(flat_manifest("1.2.0", b64(vector_file(c.signature))));
    const UpdateRecord record = **f.updater().check({});
    std::string body = package;
    // Flips one bit and keeps the length, so it is the signature that has to catch the change, at
    // the first byte or the last.
    if (c.flipped) body[*c.flipped] ^= 0x40;
    Reply reply{200, {}, {}, std::nullopt};
    if (c.announced) reply.headers = {{"Content-Length", c.announced_as ? c.announced_as : length}};
    std::size_t at = 0;
    for (std::size_t cut : c.cuts) {
      reply.chunks.push_back(body.substr(at, cut - at));
      at = cut;
    }
    // The tail after the last cut. Without it the body would end early and the rows that expect
    // success would fail verification.
    reply.chunks.push_back(body.substr(at));
    f.http->replies[kPackageUrl] = reply;
    auto bytes = f.updater().download(record, {}, [](const nlohmann::ordered_json&) {});
    if (c.flipped) {
      ASSERT_FALSE(bytes) << what;
      EXPECT_EQ(bytes.error(), kVerificationFailed) << what;
    } else {
      ASSERT_TRUE(bytes) << what << ": " << bytes.error();
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), package) << what;
    }
  }
}

TEST(UpdaterDownload, Failures) {
  const std::string package = vector_file("package.bin");
  std::string tampered = package;
  tampered[10] ^= 1;
  struct Case {
    const char* what;
    Reply reply;
    std::string pubkey;
    std::string error;
    std::size_t events;
  };
  const std::string key = b64(vector_file("key.pub"));
  // The event counts tell how far each download got. A bad status, an announced length over the
  // limit and an unwanted encoding are refused before any event. The placeholder key is read after
  // the download: its `_` is ASCII 95 at offset 7, and all three events have already gone out.
  const Case cases[] = {
      {"404",
       {404, {}, {"gone"}, std::nullopt},
       key,
       "`Download request failed with status: 404 Not Found`",
       0},
      {"an unknown status",
       {599, {}, {}, std::nullopt},
       key,
       "`Download request failed with status: 599 <unknown status code>`",
       0},
      {"the placeholder key",
       {200, {}, {package}, std::nullopt},
       "UPDATER_PUBLIC_KEY_IS_A_PLACEHOLDER_",
       "Invalid symbol 95, offset 7.",
       3},
      {"a tampered package",
       {200, {}, {tampered}, std::nullopt},
       key,
       "The signature verification failed",
       3},
      {"an empty body", {200, {}, {}, std::nullopt}, key, "The signature verification failed", 1},
      {"Content-Length over the ceiling",
       {200, {{"Content-Length", "5000"}}, {package}, std::nullopt},
       key,
       "the update package is larger than the download limit of 4096 bytes",
       0},
      {"a body over the ceiling",
       {200, {}, {package, "y"}, std::nullopt},
       key,
       "the update package is larger than the download limit of 4096 bytes",
       2},
      {"a transport failure", {0, {}, {}, "connection reset"}, key, "connection reset", 0},
      {"an encoding that was not asked for",
       {200, {{"Content-Encoding", "gzip"}}, {package}, std::nullopt},
       key,
       "the update server answered with content encoding `gzip`, which was not asked for",
       0},
  };
  for (const auto& c : cases) {
    Fixture f(c.pubkey);
    // The package is exactly this long: alone it passes, and the one extra byte `y` in a second
    // chunk goes over.
    f.env.max_download_bytes = 4096;
    const UpdateRecord record = package_record(f);
    f.http->replies[kPackageUrl] = c.reply;
    events.clear();
    auto bytes = f.updater().download(record, {}, record_event);
    ASSERT_FALSE(bytes) << c.what;
    EXPECT_EQ(bytes.error(), c.error) << c.what;
    EXPECT_EQ(events.size(), c.events) << c.what;
    if (c.events == 3) {
      EXPECT_EQ(events.back(), (Json{{"event", "Finished"}})) << c.what;
    }
  }
}

TEST(UpdaterDownload, CallHeadersReplaceTheRecords) {
  Fixture f;
  UpdateRecord record = package_record(f);
  record.headers.items = {{"X-Old", "1"}};
  f.http->replies[kPackageUrl] = {200, {}, {vector_file("package.bin")}, std::nullopt};
  DownloadRequest request;
  // The call's headers replace the record's as a whole, so `X-Old` is gone. The caller's `Accept`
  // also stands in for the usual `application/octet-stream`, but `Accept-Encoding: identity` is
  // still added after them.
  request.headers = ombrel::platform::Headers{{{"Accept", "*/*"}, {"X-New", "2"}}};
  request.timeout = std::chrono::milliseconds(10);
  ASSERT_TRUE(f.updater().download(record, request, [](const nlohmann::ordered_json&) {}));
  const auto& sent = f.http->requests.back();
  auto expected = request.headers->items;
  expected.emplace_back("Accept-Encoding", "identity");
  EXPECT_EQ(sent.headers.items, expected);
  EXPECT_EQ(sent.timeout, std::chrono::milliseconds(10));
}

TEST(UpdaterStatus, TextsAndLengths) {
  EXPECT_EQ(status_text(200), "200 OK");
  EXPECT_EQ(status_text(418), "418 I'm a teapot");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
  // The length is an unsigned 64-bit number: 18446744073709551615 is 2^64 - 1 and fits, one more
  // does not. A sign is no length by itself, and a minus is refused.
  EXPECT_EQ(read_content_length({{{"Content-Length", "-1"}}}), std::nullopt);
  EXPECT_EQ(read_content_length({{{"Content-Length", "18446744073709551615"}}}),
            18446744073709551615ull);
  EXPECT_EQ(read_content_length({{{"Content-Length", "18446744073709551616"}}}), std::nullopt);
  EXPECT_EQ(read_content_length({{{"Content-Length", "+"}}}), std::nullopt);
}

}  // namespace
