/*
 * Turns a URL pattern with '*' wildcards into one glob string per URL component, then tests parsed
 * URLs against those globs. The parser cuts the input into scheme, credentials, host, port, path,
 * query and fragment, and refuses syntax it cannot honour. Most literal text between wildcards
 * goes through the real URL or host parser, so a stored glob has the same spelling as the matching
 * field of a parsed Url and can be compared as plain text. Matching succeeds only when all
 * components match, so a change to how either side is canonicalised must be made to both.
 */
#include "base/url_pattern.h"

#include "base/glob.h"

namespace ombrel::base {

namespace {

using Error = std::unexpected<std::string>;

// Syntax of the full standard that this subset does not implement: named groups, regular
// expressions, groupings, modifiers and escapes. Refused so nothing is silently mis-read.
bool has_unsupported_syntax(std::string_view s) {
  // Callers split off the delimiters first, so a '?' found here is a surplus one, while ':' is
  // refused even inside a path such as "/a:b".
  return s.find_first_of(":(){}+?\\") != std::string_view::npos;
}

// Accepts a letter followed by letters, digits, '+', '-' or '.'. A '*' fails the test, so a
// partial wildcard such as "http*" is not a scheme; the caller handles a lone "*" itself.
bool is_scheme_text(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// Canonicalises the literal runs between '*'s with `canon`, keeping the wildcards.
template <typename Canon>
std::expected<std::string, std::string> canonicalise(std::string_view text, Canon canon) {
  // For "a*b" this calls `canon` on "a" and then "b", so the callback never sees a '*' that a
  // parser might encode or reject. Empty runs are skipped: "*" yields "*" and "" yields "" without
  // any call. The first failing run ends the work.
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t star = text.find('*', start);
    // With no further star the count is a huge value, which substr clamps to the rest of the text.
    // After a trailing '*', `start` equals the size, which substr still allows.
    std::string_view literal = text.substr(start, star - start);
    if (!literal.empty()) {
      auto r = canon(literal);
      if (!r) return r;
      out += *r;
    }
    if (star == std::string_view::npos) break;
    out += '*';
    start = star + 1;
  }
  return out;
}

// Runs a literal piece through the URL parser and returns one component of the result.
std::expected<std::string, std::string> via_url(std::string_view prefix, std::string_view piece,
                                                std::string (*pick)(const Url&)) {
  // The caller's prefix and piece must together form a complete URL. `pick` is a plain function
  // pointer, so the lambdas passed for it cannot capture anything.
  std::string text(prefix);
  text += piece;
  auto url = parse_url(text);
  if (!url) return Error("invalid URL pattern: " + url.error());
  return pick(*url);
}

// A path segment whose literal text is only dots ("." or "%2e"), which the URL parser
// would resolve away.
bool is_dotty(std::string_view segment) {
  // Stars are skipped, so ".*" and "*.%2e" count as dotty, while "*.js" does not because of its
  // letters. An empty segment or a bare "*" has no dot and returns false.
  bool any = false;
  for (std::size_t i = 0; i < segment.size();) {
    if (segment[i] == '*') {
      ++i;
    } else if (segment[i] == '.') {
      any = true;
      ++i;
    } else if (segment.substr(i, 3) == "%2e" || segment.substr(i, 3) == "%2E") {
      any = true;
      i += 3;
    } else {
      return false;
    }
  }
  return any;
}

// Percent-encodes a path pattern as the URL parser encodes paths ('*' passes through).
std::string encode_path(std::string_view path, bool hierarchical) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    // '%' is not in the encoded set, so an existing "%20" stays as it is instead of becoming
    // "%2520". Byte 0xC3 is written as "%C3". A space is encoded only in a hierarchical path.
    bool encode = c < 0x20 || c >= 0x7f;
    if (hierarchical)
      encode = encode || std::string_view(" \"<>`{}^").find(ch) != std::string_view::npos;
    if (encode) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace

std::expected<UrlPattern, std::string> UrlPattern::parse(std::string_view input) {
  UrlPattern pattern;
  // The first colon ends the scheme, whatever follows it. "example.com/x" is therefore an error,
  // while "localhost:8080" reads as scheme "localhost" with path "8080".
  std::size_t colon = input.find(':');
  if (colon == std::string_view::npos) return Error(std::string("URL pattern has no scheme"));
  std::string_view scheme = input.substr(0, colon);
  if (scheme == "*") {
    pattern.protocol_ = "*";
  } else if (is_scheme_text(scheme)) {
    pattern.protocol_.clear();
    // Url::scheme is lower case, so the pattern's scheme has to be as well for the comparison in
    // matches().
    for (char c : scheme) pattern.protocol_ += (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
  } else {
    return Error("unsupported URL pattern scheme: " + std::string(scheme));
  }
  const bool special = pattern.protocol_ == "http" || pattern.protocol_ == "https" ||
                       pattern.protocol_ == "ws" || pattern.protocol_ == "wss" ||
                       pattern.protocol_ == "ftp" || pattern.protocol_ == "file";
  // A wildcard scheme may stand for a special one; treat it like one for encoding.
  const std::string sample_scheme =
      pattern.protocol_ == "*" ? std::string("https") : pattern.protocol_;
  std::string_view rest = input.substr(colon + 1);

  // These are views into `input`, and they stay unset when the component is missing. The defaults
  // at the end treat missing and empty alike.
  std::optional<std::string_view> path, search, hash;
  // Fragment first, then query: neither may contain the other's delimiter here.
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    hash = rest.substr(h + 1);
    rest = rest.substr(0, h);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    if (q > 0 && rest[q - 1] == '*')
      return Error(std::string("unsupported URL pattern: '?' after '*'"));
    search = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }

  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    std::size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    if (end != std::string_view::npos) path = rest.substr(end);
    rest = {};
    // The last '@' separates credentials from host, so an earlier '@' belongs to the user name or
    // password.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view userinfo = authority.substr(0, at);
      authority = authority.substr(at + 1);
      std::size_t uc = userinfo.find(':');
      std::string_view user = userinfo.substr(0, uc);
      if (has_unsupported_syntax(user))
        return Error(std::string("unsupported URL pattern syntax in user name"));
      auto u = canonicalise(user, [&](std::string_view lit) {
        return via_url(sample_scheme + "://", std::string(lit) + "@h/",
                       [](const Url& u) { return u.username; });
      });
      if (!u) return Error(u.error());
      pattern.username_ = *u;
      if (uc != std::string_view::npos) {
        std::string_view pass = userinfo.substr(uc + 1);
        if (has_unsupported_syntax(pass))
          return Error(std::string("unsupported URL pattern syntax in password"));
        auto pw = canonicalise(pass, [&](std::string_view lit) {
          return via_url(sample_scheme + "://u:", std::string(lit) + "@h/",
                         [](const Url& u) { return u.password; });
        });
        if (!pw) return Error(pw.error());
        pattern.password_ = *pw;
      }
    }
    // Host, then an optional port after a ':' outside brackets.
    std::size_t port_colon = std::string_view::npos;
    // Colons within "[::1]" are part of the address; in "[::1]:80" only the one after the bracket
    // starts the port.
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      if (authority[i] == '[') in_brackets = true;
      if (authority[i] == ']') in_brackets = false;
      if (authority[i] == ':' && !in_brackets) {
        port_colon = i;
        break;
      }
    }
    std::string_view host = authority.substr(0, port_colon);
    if (host.empty()) return Error(std::string("URL pattern has an empty host"));
    // The port scan skips colons inside brackets, so one can still be in `host`; it is valid only
    // when the host starts with '['. "a[b:c]" is refused here.
    if (host.find_first_of("(){}+?\\") != std::string_view::npos ||
        (host.front() != '[' && host.find(':') != std::string_view::npos))
      return Error(std::string("unsupported URL pattern syntax in host"));
    if (host.front() == '[' && host.find('*') != std::string_view::npos)
      return Error(std::string("unsupported URL pattern syntax in host"));
    auto h =
        canonicalise(host, [&](std::string_view lit) -> std::expected<std::string, std::string> {
          // Pieces beside a wildcard may start or end with a dot; the host parser sees them
          // inside a sample name.
          std::string sample = "a";
          // For "*.Example.com" the run ".Example.com" is parsed as "a.Example.coma", giving
          // "a.example.coma", and dropping the outer letters leaves ".example.com". The letters
          // also keep a run such as "10." in "10.*" from being read as an IPv4 address. A host
          // without '*' is parsed whole, as it stands.
          sample += lit;
          sample += "a";
          // A wildcard scheme is mostly http(s): its host is read as a special one.
          auto parsed = parse_host(host.find('*') == std::string_view::npos ? lit : sample,
                                   special || pattern.protocol_ == "*");
          if (!parsed) return Error("invalid URL pattern host: " + parsed.error());
          if (host.find('*') == std::string_view::npos) return *parsed;
          // IDNA may rewrite the label that holds an added letter, for instance into an "xn--"
          // form. The letters can then no longer be cut off cleanly, so the pattern is refused.
          if (parsed->size() < 2 || parsed->front() != 'a' || parsed->back() != 'a')
            return Error(std::string("unsupported URL pattern host"));
          return parsed->substr(1, parsed->size() - 2);
        });
    if (!h) return Error(h.error());
    pattern.hostname_ = *h;
    if (port_colon != std::string_view::npos) {
      std::string_view port = authority.substr(port_colon + 1);
      if (port == "*") {
        pattern.port_ = "*";
      } else {
        unsigned value = 0;
        for (char c : port) {
          if (c < '0' || c > '9') return Error(std::string("invalid URL pattern port"));
          value = value * 10 + static_cast<unsigned>(c - '0');
          // Checking after each digit keeps `value` small enough that a long digit string cannot
          // overflow it.
          if (value > 65535) return Error(std::string("URL pattern port out of range"));
        }
        // Canonical form: no leading zeros, and the scheme's default port is "".
        auto url = parse_url(sample_scheme + "://h:" + std::string(port) + "/");
        if (!url) return Error("invalid URL pattern port: " + url.error());
        pattern.port_ = url->port ? std::to_string(*url->port) : std::string();
      }
    }
  } else if (special && pattern.protocol_ != "*") {
    return Error(std::string("URL pattern for a special scheme needs \"//\" and a host"));
  } else {
    path = rest;
  }

  if (path) {
    if (has_unsupported_syntax(*path))
      return Error(std::string("unsupported URL pattern syntax in path"));
    // Dot segments would be resolved by the URL parser; a pattern naming them is refused.
    std::size_t start = 0;
    // The bound is inclusive because after a trailing '/' `start` equals the size; that last
    // segment is empty and passes.
    while (start <= path->size()) {
      std::size_t slash = path->find('/', start);
      if (is_dotty(path->substr(start, slash - start)))
        return Error(std::string("unsupported URL pattern: dot segment in path"));
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    pattern.pathname_ = encode_path(*path, path->starts_with("/"));
  }
  if (search) {
    if (has_unsupported_syntax(*search))
      return Error(std::string("unsupported URL pattern syntax in query"));
    // The real scheme is used because special schemes encode some query characters differently,
    // such as the single quote. The '?' in the prefix makes sure `query` is set before it is
    // dereferenced.
    auto q = canonicalise(*search, [&](std::string_view lit) {
      return via_url(sample_scheme + "://h/?", lit, [](const Url& u) { return *u.query; });
    });
    if (!q) return Error(q.error());
    pattern.search_ = *q;
  }
  if (hash) {
    if (has_unsupported_syntax(*hash))
      return Error(std::string("unsupported URL pattern syntax in fragment"));
    auto f = canonicalise(*hash, [&](std::string_view lit) {
      return via_url(sample_scheme + "://h/#", lit, [](const Url& u) { return *u.fragment; });
    });
    if (!f) return Error(f.error());
    pattern.hash_ = *f;
  }

  if (!search || search->empty()) pattern.search_ = "*";
  if (!hash || hash->empty()) pattern.hash_ = "*";
  if (!path || path->empty() || *path == "/") pattern.pathname_ = "*";
  return pattern;
}

bool UrlPattern::matches(const Url& url) const {
  if (!glob_match(protocol_, url.scheme)) return false;
  if (!glob_match(username_, url.username)) return false;
  if (!glob_match(password_, url.password)) return false;
  // A URL without a host matches only when the host pattern is exactly "*"; no other glob is tried
  // against it.
  if (url.host ? !glob_match(hostname_, *url.host) : hostname_ != "*") return false;
  // A default port is absent from the Url and compares as "", the same form parse() stores for it.
  // Missing queries and fragments below are compared as empty text too.
  if (!glob_match(port_, url.port ? std::to_string(*url.port) : std::string())) return false;
  if (!glob_match(pathname_, url.path)) return false;
  if (!glob_match(search_, url.query ? std::string_view(*url.query) : std::string_view()))
    return false;
  return glob_match(hash_, url.fragment ? std::string_view(*url.fragment) : std::string_view());
}

}  // namespace ombrel::base
