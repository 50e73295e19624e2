/*
 * Checks how the built-in offline page is stored, found and served together with its content
 * policy. A table holds Brotli-compressed assets by key; serve_asset turns a request address into
 * a key, unpacks the asset, puts fresh nonces in place of the placeholders and writes the same
 * nonces into the Content-Security-Policy header. Most tests pass in a counting nonce source to
 * make the output predictable, and small hand-made tables reach the cases the real page does not.
 * The last test covers the origin text derived from a window's first address.
 */
#include "runtime/assets.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "config/app_config.h"
#include "ombrel/build_settings.h"

namespace ombrel::runtime {
namespace {

using ::testing::HasSubstr;

const std::string kHost = settings::kWebAppHost;

// The offline page, written out by hand from its description.
std::string expected_page(std::string_view style_nonce) {
  // The Korean text is written as UTF-8 bytes, so the comparison does not depend on the encoding
  // the compiler assumes for this source. The nonce is a parameter because the stored page has the
  // placeholder there and a served page has a number.
  return std::string(
             "<!DOCTYPE html><html lang=\"ko\"><head><meta charset=\"utf-8\">"
             "<title>Ombrel</title>\n<style nonce=\"") +
         std::string(style_nonce) +
         "\">body{margin:0;height:100vh;display:flex;align-items:center;"
         "justify-content:center;background:#FAF8F2;font-family:system-ui,sans-serif;"
         "color:#1a1c17}\n"
         "a{display:inline-block;margin-top:16px;padding:10px 22px;border-radius:999px;"
         "background:#2A3B2E;color:#fff;text-decoration:none}</style></head>\n"
         "<body><div style=\"text-align:center\"><p>Ombrel \xeb\xa5\xbc \xec\x97\xac\xeb\x8a\x94 "
         "\xec\xa4\x91\xe2\x80\xa6</p><a href=\"https://" +
         kHost +
         "/chats\">\xeb\x8b\xa4\xec\x8b\x9c \xec\x97\xb4\xea\xb8\xb0</a></div>\n</body></html>";
}

std::string text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// A Brotli stream of one uncompressed meta-block (RFC 7932 9.2) and an empty last one.
std::vector<std::uint8_t> stored_brotli(std::string_view data) {
  // The low four bits stay clear: a 16-bit window, not the last block, a length of four nibbles.
  // Bits 4 to 19 hold the length minus one, and bit 20 marks the data as uncompressed. For "hello"
  // this is 0x100040, written as 40 00 10. The data must have 1 to 65536 bytes, since an empty
  // input would wrap the subtraction and a longer one would run into bit 20.
  const std::uint32_t header = (static_cast<std::uint32_t>(data.size() - 1) << 4) | (1u << 20);
  // Three header bytes, the data, and one byte for the closing block.
  std::vector<std::uint8_t> out(data.size() + 4);
  out[0] = static_cast<std::uint8_t>(header);
  out[1] = static_cast<std::uint8_t>(header >> 8);
  out[2] = static_cast<std::uint8_t>(header >> 16);
  std::copy(data.begin(), data.end(), out.begin() + 3);
  out.back() = 0x03;  // ISLAST, ISLASTEMPTY
  return out;
}

const config::SecurityConfig& app_security() {
  // Static, so the configuration is built once and the returned references stay valid;
  // stored_policy hands out a reference into it.
  static const config::SecurityConfig security = config::make_app_config().security;
  return security;
}
const config::PolicyDirectives& stored_policy() {
  // Relies on the application's policy being stored as directives. For one given as text, std::get
  // would throw.
  return std::get<config::PolicyDirectives>(*app_security().content_policy);
}

config::SecurityConfig with_policy(config::PolicyDirectives directives) {
  config::SecurityConfig security;
  security.content_policy = std::move(directives);
  return security;
}

NonceSource counting_nonces(std::uint64_t first) {
  // The counter lives inside the lambda, which is why it is mutable. With first = 1 the calls give
  // 1, 2, 3, so a number in the output tells which draw it came from.
  return [n = first]() mutable -> std::expected<std::uint64_t, std::string> { return n++; };
}

// Header value -> directive name -> sources.
std::map<std::string, std::string> parse_policy(std::string_view header, int* duplicates) {
  std::map<std::string, std::string> out;
  std::size_t start = 0;
  // For "a 1; b" the first pass takes "a 1" and moves start to 5, the second takes "b" with no
  // sources and moves start past the end. An empty header still yields one entry with an empty
  // name.
  while (start <= header.size()) {
    std::size_t end = header.find("; ", start);
    if (end == std::string_view::npos) end = header.size();
    const std::string_view item = header.substr(start, end - start);
    const std::size_t space = item.find(' ');
    const std::string name(item.substr(0, space));
    const std::string sources(space == std::string_view::npos ? "" : item.substr(space + 1));
    // emplace keeps the first value and reports the repeat, which the map alone would hide.
    // Callers that do not care pass a null pointer.
    if (!out.emplace(name, sources).second && duplicates) ++*duplicates;
    start = end + 2;
  }
  return out;
}

// A missing header gives a visible marker, so it cannot be confused with one that is present but
// empty.
std::string header(const platform::SchemeResponse& r, std::string_view name) {
  return std::string(r.headers.get(name).value_or("<absent>"));
}

const std::string kMainOrigin = "https://" + kHost;

TEST(EmbeddedAssets, TableHoldsTheOfflinePageAsItsOneEntry) {
  const AssetTable table = build_embedded_assets();
  ASSERT_EQ(table.list().size(), 1u);
  EXPECT_EQ(table.list()[0].key, "/index.html");

  const auto page = table.get("/index.html");
  ASSERT_TRUE(page);
  // The stored page still carries the placeholder; the number is put in when the page is served,
  // not when the table is built.
  EXPECT_EQ(text(*page), expected_page("__OMBREL_STYLE_NONCE__"));
  // Only the style placeholder, and it is the one serving replaces.
  EXPECT_THAT(text(*page), HasSubstr(std::string(kStyleNoncePlaceholder)));
  EXPECT_THAT(text(*page), ::testing::Not(HasSubstr("<script")));

  // The table matches keys exactly, leading slash included. Trying other names for a path is the
  // work of serve_asset.
  EXPECT_FALSE(table.get("index.html"));
  EXPECT_FALSE(table.get("/index.htm"));
  EXPECT_TRUE(table.policy_hashes("/index.html").empty());
}

TEST(EmbeddedAssets, PolicyHashesAreGlobalThenPerPage) {
  // The arguments are the assets, the hashes for all pages and the hashes by page. There are no
  // assets here, so the hash lookup does not depend on the key having content: "/b.html" is
  // unknown and still gets the global hash.
  const AssetTable table({}, {{PolicyHash::Kind::Script, "'g'"}},
                         {{"/a.html", {{PolicyHash::Kind::Style, "'a'"}}}});
  const auto names = [](const std::vector<PolicyHash>& hashes) {
    std::vector<std::string> out;
    for (const auto& h : hashes) out.push_back(h.source);
    return out;
  };
  EXPECT_EQ(names(table.policy_hashes("/a.html")), (std::vector<std::string>{"'g'", "'a'"}));
  EXPECT_EQ(names(table.policy_hashes("/b.html")), (std::vector<std::string>{"'g'"}));
}

TEST(EmbeddedAssets, DamagedContentYieldsNothing) {
  const auto good = stored_brotli("hello");
  // Without its last byte the stream holds all of the data but never says that it has ended, and
  // must not be taken as complete.
  const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
  auto trailing = good;
  // The opposite case: the stream ends properly but one byte is left over.
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff};
  const std::vector<std::uint8_t> empty;

  const AssetTable table({{"/good", good},
                          {"/truncated", truncated},
                          {"/trailing", trailing},
                          {"/garbage", garbage},
                          {"/empty", empty}},
                         {}, {});
  ASSERT_TRUE(table.get("/good"));
  EXPECT_EQ(text(*table.get("/good")), "hello");
  // Damaged and missing entries look the same to the caller, both give nothing. The intact entry
  // above shows that the helper's streams are otherwise readable.
  for (const char* key : {"/truncated", "/trailing", "/garbage", "/empty", "/missing"}) {
    EXPECT_FALSE(table.get(key)) << key;
  }
}

// Every request path that must come back as the offline page, through the candidate order.
TEST(AssetServing, PathsThatServeTheOfflinePage) {
  const AssetTable table = build_embedded_assets();
  const char* urls[] = {
      "canopy://localhost",
      "canopy://localhost/",
      "canopy://localhost/index.html",
      "canopy://localhost/index",                // + ".html"
      "canopy://localhost/ind%65x.html",         // percent-encoded letter, first candidate
      "canopy://localhost/chats?x=1#y",          // query and fragment cut, falls through
      "canopy://localhost/chats#frag?notquery",  // cut at whichever comes first
      "canopy://localhost/a/b/c.js",             // unknown path of another type
      "canopy://localhost/.//index.html/",       // "." and empty components dropped
      "canopy://localhost\\index.html",          // backslash separates too
      "http://canopy.localhost/index.html",      // not the internal form: empty path
      "canopy://localhost/%ff%fe",               // undecodable bytes stay harmless
  };
  for (const char* url : urls) {
    SCOPED_TRACE(url);
    // With the source starting at 7 and a single placeholder in the page, the body must contain
    // the number 7 exactly there.
    const auto r = serve_asset(table, url, kMainOrigin, app_security(), counting_nonces(7));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(text(r.body), expected_page("7"));
    EXPECT_EQ(header(r, "Content-Type"), "text/html");
    // The origin passed by the caller is sent back as the one allowed to read the answer.
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), kMainOrigin);
  }
}

TEST(AssetServing, PolicyHeaderCarriesEveryDirectiveOnceWithTheStyleNonce) {
  const AssetTable table = build_embedded_assets();
  // The nonce is larger than a signed 64-bit number can hold, so it comes out right only if it is
  // printed as unsigned.
  const auto r = serve_asset(table, "canopy://localhost/", kMainOrigin, app_security(),
                             counting_nonces(12345678901234567890u));
  int duplicates = 0;
  const auto served = parse_policy(header(r, "Content-Security-Policy"), &duplicates);
  EXPECT_EQ(duplicates, 0);

  // The names are compared with a fixed list as well, because the comparison further down takes
  // its expectation from the configuration and would not notice a directive dropped there.
  std::set<std::string> names;
  for (const auto& [name, sources] : served) names.insert(name);
  EXPECT_EQ(names, (std::set<std::string>{"base-uri", "connect-src", "default-src", "font-src",
                                          "form-action", "frame-src", "img-src", "media-src",
                                          "object-src", "script-src", "style-src"}));
  auto expected = stored_policy();
  // The nonce goes behind the stored sources and leaves them in place. No other directive changes,
  // as the page has no script placeholder.
  expected["style-src"] += " 'nonce-12345678901234567890'";
  EXPECT_EQ(served, (std::map<std::string, std::string>(expected.begin(), expected.end())));
}

TEST(AssetServing, PolicyGivenAsOneTextKeepsItsOrder) {
  const AssetTable table = build_embedded_assets();
  config::SecurityConfig security;
  // Uneven spacing on purpose: "  style-src  'self' " has to come out as "style-src 'self'
  // 'nonce-5'".
  security.content_policy = std::string(" default-src 'self';  style-src  'self' ;img-src data:");
  const auto r = serve_asset(table, "canopy://localhost/", "null", security, counting_nonces(5));
  // Compares the raw header, since parse_policy returns a map sorted by name and would lose the
  // order being tested.
  EXPECT_EQ(header(r, "Content-Security-Policy"),
            "default-src 'self'; style-src 'self' 'nonce-5'; img-src data:");
}

TEST(AssetServing, EachResponseDrawsItsOwnNonceMatchingItsPolicy) {
  const AssetTable table = build_embedded_assets();
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    // No nonce source is passed, so this runs with the default one and the test has to find the
    // number in the page.
    const auto r = serve_asset(table, "canopy://localhost/index.html", kMainOrigin, app_security());
    const std::string body = text(r.body);
    // 14 is the length of the text searched for, so `at` points to the first character of the
    // nonce.
    const std::size_t at = body.find("<style nonce=\"") + 14;
    const std::string nonce = body.substr(at, body.find('"', at) - at);
    ASSERT_FALSE(nonce.empty());
    EXPECT_EQ(nonce.find_first_not_of("0123456789"), std::string::npos) << nonce;
    EXPECT_EQ(body, expected_page(nonce));
    // The number taken from the body must also be in the header; if the two differed, the nonce
    // would not match the style element.
    EXPECT_EQ(parse_policy(header(r, "Content-Security-Policy"), nullptr)["style-src"],
              "'self' 'unsafe-inline' 'nonce-" + nonce + "'");
    seen.insert(nonce);
  }
  EXPECT_EQ(seen.size(), 2u) << "two responses shared a nonce";
}

TEST(AssetServing, DamagedTableAnswers500WithThePath) {
  const std::vector<std::uint8_t> damaged = {0x1b, 0x2c, 0x00};
  // The key exists but its content cannot be unpacked, so the fallback to the offline page fails
  // as well and an error answer is all that remains.
  const AssetTable table({{"/index.html", damaged}}, {}, {{"/index.html", {}}});
  const struct {
    const char* url;
    const char* body;
  } cases[] = {
      {"canopy://localhost/chats?x", "asset not found: chats"},
      {"canopy://localhost/", "asset not found: index.html"},
      {"canopy://localhost/a%20b/", "asset not found: a b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto r = serve_asset(table, c.url, "null", app_security());
    EXPECT_EQ(r.status, 500);
    // The body names the path that was asked for, not the fallback that failed. It is decoded and
    // stripped of outer slashes and query, so "/a%20b/" becomes "a b". An empty path is reported
    // as index.html.
    EXPECT_EQ(text(r.body), c.body);
    EXPECT_EQ(header(r, "Content-Type"), "text/plain");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "null");
    // The plain-text error answer goes out without a policy, though the configuration has one.
    EXPECT_EQ(header(r, "Content-Security-Policy"), "<absent>");
  }
}

// How placeholders and hashes change a page's policy.
TEST(AssetServing, PolicyModificationRules) {
  // Nonces are drawn from 1 upwards, so the numbers record the order of replacement. In the first
  // row the style placeholder comes first in the page and still gets 3, because the two script
  // placeholders have already taken 1 and 2.
  const struct {
    const char* name;
    std::string page;
    std::optional<std::string> script_src;  // stored value; absent: no directive
    std::vector<PolicyHash> hashes;
    // Turns off both halves at once: the placeholders stay in the page and neither nonces nor
    // hashes enter the header.
    bool disabled;
    std::string expected_page;
    std::optional<std::string> expected_script_src;
    std::string expected_style_src;
  } cases[] = {
      {"script placeholders replaced first to last, before styles",
       "__OMBREL_STYLE_NONCE__ __OMBREL_SCRIPT_NONCE__ __OMBREL_SCRIPT_NONCE__",
       "'self' https://x",
       {},
       false,
       "3 1 2",
       "'self' https://x 'nonce-1' 'nonce-2'",
       "'self' 'unsafe-inline' 'nonce-3'"},
      {"a lone 'self' is not added twice",
       "__OMBREL_SCRIPT_NONCE__",
       "'self'",
       {},
       false,
       "1",
       "'self' 'nonce-1'",
       "'self' 'unsafe-inline'"},
      {"'self' added when missing",
       "__OMBREL_SCRIPT_NONCE__",
       "https://x 'selfish'",
       {},
       false,
       "1",
       "https://x 'selfish' 'self' 'nonce-1'",
       "'self' 'unsafe-inline'"},
      {"missing directive created",
       "__OMBREL_SCRIPT_NONCE__",
       std::nullopt,
       {},
       false,
       "1",
       "'self' 'nonce-1'",
       "'self' 'unsafe-inline'"},
      {"no placeholder, no hash: unchanged",
       "plain",
       "https://x",
       {},
       false,
       "plain",
       "https://x",
       "'self' 'unsafe-inline'"},
      {"hashes alone open the directive",
       "plain",
       std::nullopt,
       {{PolicyHash::Kind::Script, "'sha256-s'"}, {PolicyHash::Kind::Style, "'sha256-t'"}},
       false,
       "plain",
       "'self' 'sha256-s'",
       "'self' 'unsafe-inline' 'sha256-t'"},
      {"nonces come before hashes",
       "__OMBREL_SCRIPT_NONCE__",
       "'self'",
       {{PolicyHash::Kind::Script, "'sha256-s'"}},
       false,
       "1",
       "'self' 'nonce-1' 'sha256-s'",
       "'self' 'unsafe-inline'"},
      {"modification disabled",
       "__OMBREL_SCRIPT_NONCE__ __OMBREL_STYLE_NONCE__",
       "'self'",
       {{PolicyHash::Kind::Script, "'sha256-s'"}},
       true,
       "__OMBREL_SCRIPT_NONCE__ __OMBREL_STYLE_NONCE__",
       "'self'",
       "'self' 'unsafe-inline'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto stored = stored_brotli(c.page);
    const AssetTable table({{"/p.html", stored}}, {}, {{"/p.html", c.hashes}});
    config::PolicyDirectives directives = {{"style-src", "'self' 'unsafe-inline'"}};
    if (c.script_src) directives["script-src"] = *c.script_src;
    auto options = with_policy(std::move(directives));
    options.disable_policy_modification = c.disabled;

    const auto r =
        serve_asset(table, "canopy://localhost/p.html", "null", options, counting_nonces(1));
    EXPECT_EQ(text(r.body), c.expected_page);
    auto policy = parse_policy(header(r, "Content-Security-Policy"), nullptr);
    // Indexing a map inserts an empty text for a missing name, so a lost directive shows up as a
    // mismatch.
    EXPECT_EQ(policy["style-src"], c.expected_style_src);
    if (c.expected_script_src) {
      EXPECT_EQ(policy["script-src"], *c.expected_script_src);
    } else {
      EXPECT_FALSE(policy.contains("script-src"));
    }
  }
}

TEST(AssetServing, ContentTypeAndPolicyForOtherAssets) {
  const auto css = stored_brotli("body{color:red}");
  const auto svg = stored_brotli("<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
  const auto html = stored_brotli("__OMBREL_STYLE_NONCE__");
  // There is no "/index.html" in this table, so the request for "/p" can be answered only by the
  // candidate with ".html" added.
  const AssetTable table({{"/a.css", css}, {"/i.svg", svg}, {"/p.html", html}}, {}, {});
  const struct {
    const char* url;
    config::SecurityConfig options;
    const char* type;
    const char* policy;
  } cases[] = {
      {"canopy://localhost/a.css", app_security(), "text/css", "<absent>"},
      {"canopy://localhost/i.svg", app_security(), "image/svg+xml", "<absent>"},
      // Unrecognised text under a path without extension: HTML.
      {"canopy://localhost/p", {}, "text/html", "<absent>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto r = serve_asset(table, c.url, "null", c.options, counting_nonces(1));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(header(r, "Content-Type"), c.type);
    // The style sheet and the image are served under the application's policy and still carry no
    // policy header. The HTML row has none because its options define no policy.
    EXPECT_EQ(header(r, "Content-Security-Policy"), c.policy);
  }
  // Without a content policy nothing is replaced.
  const auto r = serve_asset(table, "canopy://localhost/p.html", "null", {}, counting_nonces(1));
  // The placeholder stays in the text, since without a policy there is no header a nonce could
  // match.
  EXPECT_EQ(text(r.body), "__OMBREL_STYLE_NONCE__");
}

TEST(AssetServing, ExtraHeadersGoOnEveryAnswer) {
  config::SecurityConfig security = app_security();
  security.extra_response_headers = {{{"Cross-Origin-Opener-Policy", "same-origin"}}};
  const std::vector<std::uint8_t> damaged = {0xff};
  // One table serves the page and the other can only give an error, so both kinds of answer are
  // checked for the extra header.
  for (const AssetTable& table :
       {build_embedded_assets(), AssetTable({{"/index.html", damaged}}, {}, {})}) {
    const auto r = serve_asset(table, "canopy://localhost/", "null", security, counting_nonces(1));
    // The status is printed on failure to tell which of the two tables it was.
    EXPECT_EQ(header(r, "Cross-Origin-Opener-Policy"), "same-origin") << r.status;
  }
}

TEST(AssetServing, FailingRandomSourceServesNoPage) {
  const AssetTable table = build_embedded_assets();
  // Stands for a random source that cannot deliver. The page must then be withheld, because it
  // could not be given a nonce that matches its policy.
  const NonceSource broken = []() -> std::expected<std::uint64_t, std::string> {
    return std::unexpected("no entropy");
  };
  const auto r = serve_asset(table, "canopy://localhost/", kMainOrigin, app_security(), broken);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(header(r, "Content-Type"), "text/plain");
  // The source's own error text is passed on in the body, so the cause can be seen from the
  // answer.
  EXPECT_THAT(text(r.body), HasSubstr("no entropy"));
}

TEST(WindowOrigin, FromFirstUrl) {
  const struct {
    const char* url;
    bool https_form;
    std::string origin;
  } cases[] = {
      {"https://example.com/chats", false, "https://example.com"},
      {"https://example.com:443/", false, "https://example.com"},
      {"https://example.com:8443/x", false, "https://example.com:8443"},
      {"http://127.0.0.1:80/", false, "http://127.0.0.1"},
      {"HTTP://Example.COM:81", false, "http://example.com:81"},
      {"data:text/html,<p>hi</p>", false, "null"},
      {"data:text/html,<p>hi</p>", true, "null"},
      {"about:blank", false, "null"},
      {"file:///tmp/x.html", false, "null"},
      {"not a url", false, "null"},
      {"canopy://localhost/index.html", false, "http://canopy.localhost"},
      {"canopy://localhost/index.html", true, "https://canopy.localhost"},
  };
  for (const auto& c : cases) {
    // A default port is dropped and another is kept: 443 disappears from an https address, 8443
    // stays. Scheme and host come out in lower case. The data, about and file addresses, and text
    // that is no address at all, give "null".
    EXPECT_EQ(window_origin(c.url, c.https_form), c.origin) << c.url;
  }
  // Ties the result to the origin the serving tests pass in, so both halves of this file agree on
  // one form.
  EXPECT_EQ(window_origin("https://" + kHost + "/chats", false), kMainOrigin);
}

}  // namespace
}  // namespace ombrel::runtime
