#include <gtest/gtest.h>

#include "base/url_pattern.h"

namespace ombrel::base {
namespace {

TEST(UrlPattern, CapabilityFormComponents) {
  auto p = UrlPattern::parse("https://ombrel.app/*");
  ASSERT_TRUE(p.has_value()) << p.error();
  EXPECT_EQ(p->protocol(), "https");
  EXPECT_EQ(p->hostname(), "ombrel.app");
  EXPECT_EQ(p->port(), "*");
  EXPECT_EQ(p->pathname(), "/*");
  EXPECT_EQ(p->search(), "*");
  EXPECT_EQ(p->hash(), "*");
}

TEST(UrlPattern, PostParseRule) {
  struct Case {
    const char* pattern;
    const char* pathname;
    const char* search;
    const char* hash;
  };
  constexpr Case kCases[] = {
      {"https://ombrel.app", "*", "*", "*"},
      {"https://ombrel.app/", "*", "*", "*"},
      {"https://ombrel.app/?#", "*", "*", "*"},
      {"https://ombrel.app/a?q#f", "/a", "q", "f"},
      {"https://ombrel.app/a b/*", "/a%20b/*", "*", "*"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    auto p = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(p->pathname(), c.pathname);
    EXPECT_EQ(p->search(), c.search);
    EXPECT_EQ(p->hash(), c.hash);
  }
}

TEST(UrlPattern, Matching) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  constexpr Case kCases[] = {
      // The capability's remote pattern.
      {"https://ombrel.app/*", "https://ombrel.app/chats", true},
      {"https://ombrel.app/*", "https://ombrel.app:8443/chats?x#y", true},
      {"https://ombrel.app/*", "https://user:pw@ombrel.app/", true},
      {"https://ombrel.app/*", "https://OMBREL.app", true},
      {"https://ombrel.app/*", "http://ombrel.app/", false},
      {"https://ombrel.app/*", "wss://ombrel.app/", false},
      {"https://ombrel.app/*", "https://sub.ombrel.app/", false},
      {"https://ombrel.app/*", "https://ombrel.app.evil.com/", false},
      {"https://ombrel.app/*", "https://evil.com/ombrel.app/", false},
      {"https://ombrel.app/*", "https://ombrel.app@evil.com/", false},
      {"https://ombrel.app/*", "https://xombrel.app/", false},
      {"https://ombrel.app/*", "https://ombrel.app./", false},
      {"https://ombrel.app/*", "blob:https://ombrel.app/x", false},
      {"https://ombrel.app", "https://ombrel.app/any/path?q#f", true},
      // Paths with wildcards inside.
      {"https://h/a/*", "https://h/a/", true},
      {"https://h/a/*", "https://h/a/b/c", true},
      {"https://h/a/*", "https://h/a", false},
      {"https://h/a/*", "https://h/ab", false},
      {"https://h/a/*/c", "https://h/a/b/c", true},
      {"https://h/a/*/c", "https://h/a/b/d", false},
      {"https://h/*.png", "https://h/img/x.png", true},
      {"https://h/a", "https://h/a", true},
      {"https://h/a", "https://h/a/", false},
      {"https://h/a", "https://h/A", false},
      {"https://h/a b", "https://h/a%20b", true},
      // Ports, hosts, query and fragment.
      {"https://h:443/*", "https://h/", true},
      {"https://h:8443/*", "https://h:8443/", true},
      {"https://h:8443/*", "https://h/", false},
      {"https://h:*/*", "https://h:1/", true},
      {"https://*.ombrel.app/*", "https://a.ombrel.app/", true},
      {"https://*.ombrel.app/*", "https://ombrel.app/", false},
      {"https://*/*", "https://any.host/", true},
      {"https://Ombrel.APP/*", "https://ombrel.app/", true},
      {"https://[::1]/*", "https://[0::1]/", true},
      {"https://b\xC3\xBC"
       "cher.de/*",
       "https://xn--bcher-kva.de/", true},
      {"https://h/x?a=1", "https://h/x?a=1", true},
      {"https://h/x?a=1", "https://h/x?a=2", false},
      {"https://h/x?a=*", "https://h/x?a=2", true},
      {"https://h/*#top", "https://h/x#top", true},
      {"https://h/*#top", "https://h/x", false},
      {"*://h/*", "ftp://h/", true},
      {"*://Ombrel.APP/*", "wss://ombrel.app/", true},
      {"mailto:*", "mailto:a@b", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.url);
    auto p = UrlPattern::parse(c.pattern);
    ASSERT_TRUE(p.has_value()) << p.error();
    auto url = parse_url(c.url);
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(p->matches(*url), c.match);
  }
}

TEST(UrlPattern, RefusesWhatItDoesNotSupport) {
  for (const char* text : {
           "",
           "ombrel.app/*",    // no scheme
           "/chats",          // relative
           "http{s}?://h/*",  // grouping and modifier
           "https://h/:id",   // named group
           "https://h/(.*)",  // regular expression
           "https://h/a+",    // modifier
           "https://h/*?",    // modifier or empty query: ambiguous
           "https://h/a\\*",  // escape
           "https://h/./a",   // dot segments
           "https://h/a/%2e%2e/b",
           "https://:80/*",      // empty host
           "https://h:99999/*",  // bad port
           "https://h:x/*",
           "https://exa mple.com/*",  // forbidden host code point
           "https:h/*",               // special scheme without authority
           "https://h/x?a=:x",
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(UrlPattern::parse(text).has_value());
  }
}

}  // namespace
}  // namespace ombrel::base
