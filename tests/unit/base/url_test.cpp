#include <gtest/gtest.h>

#include "base/url.h"

namespace ombrel::base {
namespace {

// Expected values were taken from Node's WHATWG URL implementation.
struct AbsoluteCase {
  const char* input;
  const char* href;  // nullptr: the input must not parse
  const char* origin;
};

constexpr AbsoluteCase kAbsolute[] = {
    {"https://ombrel.app/chats", "https://ombrel.app/chats", "https://ombrel.app"},
    {"HTTPS://Ombrel.APP:443/a/./b/../c?q=1#f", "https://ombrel.app/a/c?q=1#f",
     "https://ombrel.app"},
    {"https://ombrel.app:8443/chats?x#y", "https://ombrel.app:8443/chats?x#y",
     "https://ombrel.app:8443"},
    {"http://example.com:80/", "http://example.com/", "http://example.com"},
    {"http://example.com:080/", "http://example.com/", "http://example.com"},
    {"ws://example.com:80/", "ws://example.com/", "ws://example.com"},
    {"wss://example.com:443/x", "wss://example.com/x", "wss://example.com"},
    {"ftp://example.com:21/x", "ftp://example.com/x", "ftp://example.com"},
    {"http://example.com:65535/", "http://example.com:65535/", "http://example.com:65535"},
    {"http://example.com:65536/", nullptr, nullptr},
    {"http://example.com:8a/", nullptr, nullptr},
    {"http://example.com:/", "http://example.com/", "http://example.com"},
    {"http://:80/", nullptr, nullptr},
    {"http:///x", "http://x/", "http://x"},
    {"http://user:pa ss@host/", "http://user:pa%20ss@host/", "http://host"},
    {"http://a:b@c:443@d/", "http://a:b%40c%3A443@d/", "http://d"},
    {"http://@host/", "http://host/", "http://host"},
    {"http://user@/x", nullptr, nullptr},
    {"http://u:@host/", "http://u@host/", "http://host"},
    {"http://:p@host/", "http://:p@host/", "http://host"},
    {"http://0x7f.1/", "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://0177.0.0.1/", "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://2130706433/", "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://127.1/", "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://127.0.0.1./", "http://127.0.0.1/", "http://127.0.0.1"},
    {"http://1.2.3.4.5/", nullptr, nullptr},
    {"http://256.0.0.1/", nullptr, nullptr},
    {"http://1.2.3.256/", nullptr, nullptr},
    {"http://1.2.65536/", nullptr, nullptr},
    {"http://0x100000000/", nullptr, nullptr},
    {"http://4294967295/", "http://255.255.255.255/", "http://255.255.255.255"},
    {"http://4294967296/", nullptr, nullptr},
    {"http://foo.09/", nullptr, nullptr},
    {"http://foo.0x/", nullptr, nullptr},
    {"http://foo.0xg/", "http://foo.0xg/", "http://foo.0xg"},
    {"http://a.b.c.d.0x1/", nullptr, nullptr},
    {"http://1.2.3.09/", nullptr, nullptr},
    {"http://[::1]/", "http://[::1]/", "http://[::1]"},
    {"http://[::1]:8080/p", "http://[::1]:8080/p", "http://[::1]:8080"},
    {"http://[1:0:0:2:0:0:0:3]/", "http://[1:0:0:2::3]/", "http://[1:0:0:2::3]"},
    {"http://[0:0:0:0:0:0:0:0]/", "http://[::]/", "http://[::]"},
    {"http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]/", "http://[1:2:3:4:5:6:7:8]"},
    {"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
    {"http://[::ffff:192.168.0.1]/", "http://[::ffff:c0a8:1]/", "http://[::ffff:c0a8:1]"},
    {"http://[::1.2.3.4]/", "http://[::102:304]/", "http://[::102:304]"},
    {"http://[::1.2.3]/", nullptr, nullptr},
    {"http://[1::2::3]/", nullptr, nullptr},
    {"http://[:1]/", nullptr, nullptr},
    {"http://[1:]/", nullptr, nullptr},
    {"http://[::1", nullptr, nullptr},
    {"http://[g::1]/", nullptr, nullptr},
    {"http://[::1]x/", nullptr, nullptr},
    {"http://B\303\274cher.de/", "http://xn--bcher-kva.de/", "http://xn--bcher-kva.de"},
    {"http://-x.b\303\274cher.de/", "http://-x.xn--bcher-kva.de/", "http://-x.xn--bcher-kva.de"},
    {"http://xn--a.com/", nullptr, nullptr},
    {"http://xn--bcher-kva.de/", "http://xn--bcher-kva.de/", "http://xn--bcher-kva.de"},
    {"http://XN--BCHER-KVA.de/", "http://xn--bcher-kva.de/", "http://xn--bcher-kva.de"},
    {"http://ex%41mple.com/", "http://example.com/", "http://example.com"},
    {"http://ex%2Fmple.com/", nullptr, nullptr},
    {"http://exa mple.com/", nullptr, nullptr},
    {"http://exa<mple.com/", nullptr, nullptr},
    {"http://exa^mple.com/", nullptr, nullptr},
    {"http://exa|mple.com/", nullptr, nullptr},
    {"http://exa%mple.com/", nullptr, nullptr},
    {"http://a_b.com/", "http://a_b.com/", "http://a_b.com"},
    {"http://ex.com./", "http://ex.com./", "http://ex.com."},
    {"http://ex.com../", "http://ex.com../", "http://ex.com.."},
    {"http://a/%2e%2E/b", "http://a/b", "http://a"},
    {"http://a/b/%2e/c", "http://a/b/c", "http://a"},
    {"http://a/b/.%2E/c", "http://a/c", "http://a"},
    {"http://a/b/c/..", "http://a/b/", "http://a"},
    {"http://a/b/c/.", "http://a/b/c/", "http://a"},
    {"http://a/../../x", "http://a/x", "http://a"},
    {"http://a/b\\c\\..\\d", "http://a/b/d", "http://a"},
    {"http://a/?^{}|`'x\"<>", "http://a/?^{}|`%27x%22%3C%3E", "http://a"},
    {"foo://a/?'", "foo://a/?'", "null"},
    {"http://x/a b#c d`\"<>", "http://x/a%20b#c%20d%60%22%3C%3E", "http://x"},
    {"http://x/#\303\251", "http://x/#%C3%A9", "http://x"},
    {"http://x/\303\251?\303\251#\303\251", "http://x/%C3%A9?%C3%A9#%C3%A9", "http://x"},
    {"http://x/%zz%4", "http://x/%zz%4", "http://x"},
    {"http:example.com/a", "http://example.com/a", "http://example.com"},
    {"http:/example.com/a", "http://example.com/a", "http://example.com"},
    {"http:\\\\example.com\\a", "http://example.com/a", "http://example.com"},
    {"http://example.com\\\\a\\b", "http://example.com//a/b", "http://example.com"},
    {"  http://example.com/  ", "http://example.com/", "http://example.com"},
    {"mailto:someone@example.com?subject=hi", "mailto:someone@example.com?subject=hi", "null"},
    {"mailto:  x y ", "mailto:  x y", "null"},
    {"about:blank", "about:blank", "null"},
    {"about:blank#x", "about:blank#x", "null"},
    {"data:text/plain,hello world", "data:text/plain,hello world", "null"},
    {"blob:https://ombrel.app/1234-5678", "blob:https://ombrel.app/1234-5678",
     "https://ombrel.app"},
    {"blob:https://ombrel.app:443/x", "blob:https://ombrel.app:443/x", "https://ombrel.app"},
    {"blob:http://a:8080/x", "blob:http://a:8080/x", "http://a:8080"},
    {"blob:ftp://a/x", "blob:ftp://a/x", "null"},
    {"blob:null/x", "blob:null/x", "null"},
    {"blob:garbage", "blob:garbage", "null"},
    {"ombrel://open?x=1", "ombrel://open?x=1", "null"},
    {"ombrel:chat/123", "ombrel:chat/123", "null"},
    {"non-spec:/.//p", "non-spec:/.//p", "null"},
    {"non-spec:/a/../..//p", "non-spec:/.//p", "null"},
    {"foo://", "foo://", "null"},
    {"foo://host:80/a", "foo://host:80/a", "null"},
    {"foo://:80/", nullptr, nullptr},
    {"foo://h o st/", nullptr, nullptr},
    {"foo://ho%20st/", "foo://ho%20st/", "null"},
    {"foo://[::1]/", "foo://[::1]/", "null"},
    {"foo:///x", "foo:///x", "null"},
    {"foo:/x", "foo:/x", "null"},
    {"foo:x", "foo:x", "null"},
    {"javascript:alert(1)", "javascript:alert(1)", "null"},
    {"file:///C|/x/../..", "file:///C:/", "null"},
    {"file://localhost/x", "file:///x", "null"},
    {"file://LOCALHOST/x", "file:///x", "null"},
    {"file:/C:/a/../../..", "file:///C:/", "null"},
    {"file:///etc/passwd", "file:///etc/passwd", "null"},
    {"file://server/share/x", "file://server/share/x", "null"},
    {"file:C:/x", "file:///C:/x", "null"},
    {"file:c|x", "file:///c|x", "null"},
    {"file:///C:/x/..", "file:///C:/", "null"},
    {"file://C:/x", "file:///C:/x", "null"},
    {"file:\\\\\\\\server\\\\x", "file:////server//x", "null"},
    {"file:/example.com/", "file:///example.com/", "null"},
    {"file://host:80/", nullptr, nullptr},
    {"file://%41host/", "file://ahost/", "null"},
    {"file://B\303\274cher.de/x", "file://xn--bcher-kva.de/x", "null"},
    {"1http://x/", nullptr, nullptr},
    {"http://example.com/%", "http://example.com/%", "http://example.com"},
    {"http://ex.com/a%2fb", "http://ex.com/a%2fb", "http://ex.com"},
    {"http://exa..mple.com/", "http://exa..mple.com/", "http://exa..mple.com"},
    {"http://.example.com/", "http://.example.com/", "http://.example.com"},
    {"http://\303\204\303\226\303\234.de/", "http://xn--4ca0bs.de/", "http://xn--4ca0bs.de"},
    {"http://example\343\200\202com/", "http://example.com/", "http://example.com"},
    {"http://ex\302\255ample.com/", "http://example.com/", "http://example.com"},
    {"https://x/?a=b c&d='", "https://x/?a=b%20c&d=%27", "https://x"},
    {"http://a.b%00c/", nullptr, nullptr},
    {"http://ex%C3%BC.de/", "http://xn--ex-yka.de/", "http://xn--ex-yka.de"},
    {"http://ex%C3.de/", nullptr, nullptr},
    {"http://a%2e%2eb/", "http://a..b/", "http://a..b"},
    {"http://0x.0x.0/", "http://0.0.0.0/", "http://0.0.0.0"},
    {"http://0xffffffff/", "http://255.255.255.255/", "http://255.255.255.255"},
    {"http://[0:0:0:0:0:ffff:1.2.3.4]/", "http://[::ffff:102:304]/", "http://[::ffff:102:304]"},
    {"http://[1:0::0:1:0:0:0]/", "http://[1::1:0:0:0]/", "http://[1::1:0:0:0]"},
    {"http://\357\254\200.de/", "http://ff.de/", "http://ff.de"},
    {"http://ex%2500.com/", nullptr, nullptr},
    {"http://%ef%bc%85.com/", nullptr, nullptr},
    {"https://ombrel.app.evil.com/", "https://ombrel.app.evil.com/", "https://ombrel.app.evil.com"},
    {"https://sub.ombrel.app/", "https://sub.ombrel.app/", "https://sub.ombrel.app"},
    {"\001 https://x/\037 ", "https://x/", "https://x"},
    {"http://x/\001\177", "http://x/%01%7F", "http://x"},
    {"http://x/\377\376?\303#\200", "http://x/%EF%BF%BD%EF%BF%BD?%EF%BF%BD#%EF%BF%BD", "http://x"},
    {"http://exa\tmple\n.com/a", "http://example.com/a", "http://example.com"},
    {"http://a/b\r\nc", "http://a/bc", "http://a"},
    // The path set encodes '^' (Node 20 still leaves it as is).
    {"http://a/^{}|`x\"<>", "http://a/%5E%7B%7D|%60x%22%3C%3E", "http://a"},
};

void expect_parses_as(const AbsoluteCase& c) {
  SCOPED_TRACE(c.input);
  auto url = parse_url(c.input);
  if (!c.href) {
    EXPECT_FALSE(url.has_value()) << url->href();
    return;
  }
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->href(), c.href);
  EXPECT_EQ(url->origin(), c.origin);
  // The serialisation is a fixed point.
  auto again = parse_url(url->href());
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->href(), c.href);
}

TEST(ParseUrl, AbsoluteInputs) {
  for (const auto& c : kAbsolute) expect_parses_as(c);
}

// Hosts that need the platform's UTS #46 processing: mapping, the full stops that act as
// dots, Punycode, and the joiner, bidi and A-label checks.
constexpr AbsoluteCase kInternational[] = {
    {"http://"
     "\357\275\205\357\275\230\357\275\201\357\275\215\357\275\220\357\275\214\357\275\205.com/",
     "http://example.com/", "http://example.com"},
    {"http://EXAMPLE\343\200\202COM/", "http://example.com/", "http://example.com"},
    {"http://ex\357\274\216am\357\275\241ple/", "http://ex.am.ple/", "http://ex.am.ple"},
    {"http://\302\255/", nullptr, nullptr},
    {"http://a\342\200\214b/", nullptr, nullptr},
    {"http://xn--/", nullptr, nullptr},
    {"http://xn--.com/", nullptr, nullptr},
    {"http://\331\205\330\253\330\247\331\204.\330\245\330\256\330\252\330\250\330\247\330\261/",
     "http://xn--mgbh0fb.xn--kgbechtv/", "http://xn--mgbh0fb.xn--kgbechtv"},
    {"http://\327\2201/", "http://xn--1-zhc/", "http://xn--1-zhc"},
    {"http://ex%ef%bc%8eam/", "http://ex.am/", "http://ex.am"},
    {"http://\342\205\253.de/", "http://xii.de/", "http://xii.de"},
    {"http://\307\205.de/", "http://xn--d-toa.de/", "http://xn--d-toa.de"},
    {"http://\342\223\220.com/", "http://a.com/", "http://a.com"},
    {"http://a.b.c\343\200\202/", "http://a.b.c./", "http://a.b.c."},
};

TEST(ParseUrl, InternationalHosts) {
  for (const auto& c : kInternational) expect_parses_as(c);
}

TEST(ParseUrl, BidiRuleAppliesToEachLabel) {
#ifdef _WIN32
  GTEST_SKIP() << "left to the system's IDN support, which Wine does not check";
#endif
  EXPECT_FALSE(parse_url("http://a.\327\220b/").has_value());
}

// "ß" and "ς" name other domains than "ss" and "σ": the non-transitional form, or a clean
// failure where the system's IDN support offers only the transitional one (Wine).
TEST(ParseUrl, DeviationCharactersKeepTheirDomain) {
  struct Case {
    const char* input;
    const char* href;
  };
  constexpr Case kCases[] = {
      {"http://fa\303\237.de/", "http://xn--fa-hia.de/"},
      {"http://\303\237.de/", "http://xn--zca.de/"},
      {"http://\317\202.gr/", "http://xn--3xa.gr/"},
      {"http://XN--ZCA.de/", "http://xn--zca.de/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    auto url = parse_url(c.input);
#ifdef _WIN32
    if (!url) continue;
#endif
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), c.href);
  }
}

struct RelativeCase {
  const char* input;
  const char* base;
  const char* href;  // nullptr: the input must not parse against the base
  const char* origin;
};

constexpr RelativeCase kRelative[] = {
    {"chats", "https://ombrel.app/a/b", "https://ombrel.app/a/chats", "https://ombrel.app"},
    {"../c", "https://ombrel.app/a/b/", "https://ombrel.app/a/c", "https://ombrel.app"},
    {"//other.com/x", "https://ombrel.app/a", "https://other.com/x", "https://other.com"},
    {"/abs?q", "https://ombrel.app/a/b?z#f", "https://ombrel.app/abs?q", "https://ombrel.app"},
    {"?q2", "https://ombrel.app/a/b?z#f", "https://ombrel.app/a/b?q2", "https://ombrel.app"},
    {"#frag", "https://ombrel.app/a/b?z#f", "https://ombrel.app/a/b?z#frag", "https://ombrel.app"},
    {"", "https://ombrel.app/a/b?z#f", "https://ombrel.app/a/b?z", "https://ombrel.app"},
    {"\\x", "https://ombrel.app/a/b", "https://ombrel.app/x", "https://ombrel.app"},
    {"https:rel", "https://ombrel.app/a/b", "https://ombrel.app/a/rel", "https://ombrel.app"},
    {"https:/rel", "https://ombrel.app/a/b", "https://ombrel.app/rel", "https://ombrel.app"},
    {"http:rel", "https://ombrel.app/a/b", "http://rel/", "http://rel"},
    {"#x", "mailto:a@b", "mailto:a@b#x", "null"},
    {"x", "mailto:a@b", nullptr, nullptr},
    {"C|/y", "file:///D:/x", "file:///C:/y", "null"},
    {"/y", "file:///D:/x", "file:///D:/y", "null"},
    {"//h/y", "file:///D:/x", "file://h/y", "null"},
    {"y", "file:///D:/x", "file:///D:/y", "null"},
    {"..", "file:///C:/", "file:///C:/", "null"},
    {"?q", "file:///x?a", "file:///x?q", "null"},
    {"g;x=1/../y", "http://a/b/c/d;p?q", "http://a/b/c/y", "http://a"},
    {"../../../g", "http://a/b/c/d;p?q", "http://a/g", "http://a"},
    {"a/..", "foo://h/x/y", "foo://h/x/", "null"},
};

TEST(ParseUrl, RelativeToBase) {
  for (const auto& c : kRelative) {
    SCOPED_TRACE(std::string(c.input) + " against " + c.base);
    auto base = parse_url(c.base);
    ASSERT_TRUE(base.has_value()) << base.error();
    auto url = parse_url(c.input, &*base);
    if (!c.href) {
      EXPECT_FALSE(url.has_value()) << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->href(), c.href);
    EXPECT_EQ(url->origin(), c.origin);
  }
}

TEST(ParseUrl, RelativeWithoutBaseFails) {
  for (const char* input : {"", "chats", "/chats", "//ombrel.app/", "?q", "#f", "1http://x/"}) {
    SCOPED_TRACE(input);
    EXPECT_FALSE(parse_url(input).has_value());
  }
}

TEST(ParseUrl, Components) {
  auto url = parse_url("HTTPS://us%65r:p%40ss@Ombrel.App:8443/a/b?c=d#e");
  ASSERT_TRUE(url.has_value()) << url.error();
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->username, "us%65r");
  EXPECT_EQ(url->password, "p%40ss");
  EXPECT_EQ(url->host, "ombrel.app");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b");
  EXPECT_FALSE(url->opaque_path);
  EXPECT_EQ(url->query, "c=d");
  EXPECT_EQ(url->fragment, "e");
  EXPECT_TRUE(url->special());

  // Empty query and fragment are present but empty; absent ones are absent.
  auto empty = parse_url("https://ombrel.app?#");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->path, "/");
  EXPECT_EQ(empty->query, "");
  EXPECT_EQ(empty->fragment, "");
  auto none = parse_url("https://ombrel.app");
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->query.has_value());
  EXPECT_FALSE(none->fragment.has_value());
  EXPECT_FALSE(none->port.has_value());

  auto opaque = parse_url("mailto:Someone@Example.com");
  ASSERT_TRUE(opaque.has_value());
  EXPECT_TRUE(opaque->opaque_path);
  EXPECT_FALSE(opaque->host.has_value());
  EXPECT_EQ(opaque->path, "Someone@Example.com");
  EXPECT_FALSE(opaque->special());

  auto file = parse_url("file:///tmp/x");
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->host, "");
}

TEST(ParseUrl, FailureNamesTheReason) {
  auto url = parse_url("https://ombrel.app:99999/");
  ASSERT_FALSE(url.has_value());
  EXPECT_FALSE(url.error().empty());
}

TEST(ParseHost, SpecialAndOpaque) {
  struct Case {
    const char* input;
    bool special;
    const char* host;  // nullptr: failure
  };
  constexpr Case kCases[] = {
      {"Ombrel.APP", true, "ombrel.app"},
      {"0x7F.1", true, "127.0.0.1"},
      {"[0:0::1]", true, "[::1]"},
      {"", true, nullptr},
      {"a b", true, nullptr},
      {"[::1", true, nullptr},
      {"Ombrel.APP", false, "Ombrel.APP"},
      {"0x7F.1", false, "0x7F.1"},
      {"", false, ""},
      {"a%b\x7f", false, "a%b%7F"},
      {"a b", false, nullptr},
      {"[::1]", false, "[::1]"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.input) + (c.special ? " special" : " opaque"));
    auto host = parse_host(c.input, c.special);
    if (!c.host) {
      EXPECT_FALSE(host.has_value()) << *host;
    } else {
      ASSERT_TRUE(host.has_value()) << host.error();
      EXPECT_EQ(*host, c.host);
    }
  }
}

TEST(PercentDecodeLossy, DecodesAndReplacesInvalidUtf8) {
  struct Case {
    const char* input;
    const char* output;
  };
  constexpr Case kCases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a%20b%2Fc", "a b/c"},
      {"%e2%98%83", "\xE2\x98\x83"},
      {"%zz%4%", "%zz%4%"},
      {"%FF", "\xEF\xBF\xBD"},
      {"%C3", "\xEF\xBF\xBD"},
      {"%C3x", "\xEF\xBF\xBDx"},
      {"%E2%98", "\xEF\xBF\xBD"},                             // one replacement per maximal subpart
      {"%ED%A0%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"%F4%90%80%80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xA9%C3%A9", "\xC3\xA9\xC3\xA9"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(percent_decode_lossy(c.input), c.output);
  }
}

}  // namespace
}  // namespace ombrel::base
