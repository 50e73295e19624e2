#include "platform/windows/http_client.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/url.h"
#include "platform/windows/wide.h"

namespace ombrel::platform {

namespace {

using Fail = std::unexpected<std::string>;

struct HandleCloser {
  void operator()(HINTERNET h) const {
    if (h) WinHttpCloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

std::wstring wide(std::string_view text) {
  return win::widen_strict(text).value_or(std::wstring());
}

std::string narrow(std::wstring_view text) {
  return win::narrow_strict(text).value_or(std::string());
}

std::string os_error(const char* what, DWORD code = GetLastError()) {
  std::string text = std::string(what) + " failed (error " + std::to_string(code) + ")";
  const std::string message = win::system_message(code, GetModuleHandleW(L"winhttp.dll"));
  if (!message.empty()) text += ": " + message;
  return text;
}

// The raw response headers, one "Name: value" per line after the status line.
Headers read_headers(HINTERNET request) {
  Headers headers;
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  // The measuring call is expected to fail with this error and leave the needed size, counted in
  // bytes and not characters.
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return headers;
  std::wstring raw(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return headers;
  }
  // After success size no longer counts the terminator, so this drops the trailing null.
  raw.resize(size / sizeof(wchar_t));
  const std::string text = narrow(raw);
  std::size_t at = text.find("\r\n");  // skip the status line
  // at is the line break before the next header. In "HTTP/1.1 200 OK\r\nETag: x\r\n\r\n" it starts
  // at 15, giving "ETag: x" from 17, and moves to 24. The next line, from 26, is empty and skipped
  // for want of a colon; at is then 26, and 28 is the text's size, so the loop ends.
  while (at != std::string::npos && at + 2 < text.size()) {
    const std::size_t start = at + 2;
    at = text.find("\r\n", start);
    const std::string line =
        text.substr(start, at == std::string::npos ? std::string::npos : at - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    headers.items.emplace_back(line.substr(0, colon), value);
  }
  return headers;
}

// "scheme://host[:port]" of a proxy address, as WinHTTP names a proxy; empty when it is none.
std::wstring proxy_server(std::string_view address) {
  auto proxy = base::parse_url(address);
  if (!proxy || !proxy->host || proxy->host->empty()) return {};
  return wide(proxy->scheme + "://" + *proxy->host +
              (proxy->port ? ":" + std::to_string(*proxy->port) : ""));
}

// The proxy environment variables, read as libcurl reads them on Linux: the scheme's own, then
// ALL_PROXY; NO_PROXY's hosts (".example.com" and "example.com" alike) bypass it.
struct NamedProxy {
  std::wstring server, bypass;
};
std::optional<NamedProxy> environment_proxy(bool https) {
  auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  std::string address = variable(https ? "HTTPS_PROXY" : "HTTP_PROXY");
  if (address.empty()) address = variable("ALL_PROXY");
  if (address.empty()) return std::nullopt;
  // A bare proxy.example:3128 is taken as an HTTP proxy.
  if (address.find("://") == std::string::npos) address = "http://" + address;
  NamedProxy named{proxy_server(address), {}};
  // An unusable address counts as no variable at all, so get goes on to the Internet settings; an
  // unusable request.proxy makes get fail instead.
  if (named.server.empty()) return std::nullopt;
  const std::string hosts = variable("NO_PROXY");
  std::size_t at = 0;
  // "localhost, .example.com" becomes "localhost;*.localhost;example.com;*.example.com", so each
  // host also covers its subdomains. A lone * stays as it is. Moving past the last item sets at to
  // size + 1, which ends the loop; an empty list passes once and adds nothing.
  while (at <= hosts.size()) {
    std::size_t end = hosts.find(',', at);
    if (end == std::string::npos) end = hosts.size();
    std::string host = hosts.substr(at, end - at);
    std::erase(host, ' ');
    at = end + 1;
    if (host.empty()) continue;
    if (host.front() == '.') host.erase(0, 1);
    const std::wstring name = wide(host);
    if (!named.bypass.empty()) named.bypass += L';';
    named.bypass += host == "*" ? name : name + L";*." + name;
  }
  return named;
}

int clamp_ms(std::chrono::milliseconds ms) {
  // The floor of 1 matters because WinHTTP reads a time-out of 0 as no limit.
  return static_cast<int>(std::clamp<long long>(ms.count(), 1, 0x7fffffff));
}

}  // namespace

// The request handles in flight. Closing a handle is how WinHTTP cancels a synchronous call
// blocked on it from another thread; whoever closes it first does, the other side never.
struct WinHttpClient::Live {
  std::mutex mutex;
  // Nothing sets this back to false: after cancel_all, later requests of the same client are
  // refused as cancelled.
  bool cancelled = false;
  std::map<HINTERNET, bool> requests;  // handle, closed by cancel_all
};

WinHttpClient::WinHttpClient() : live_(std::make_unique<Live>()) {}
WinHttpClient::~WinHttpClient() = default;

void WinHttpClient::cancel_all() {
  // The lock is held while handles are closed, so a finishing get cannot close the same one.
  // Entries stay in the map, marked as closed, for get to remove.
  std::lock_guard lock(live_->mutex);
  live_->cancelled = true;
  for (auto& [handle, closed] : live_->requests) {
    if (!closed) WinHttpCloseHandle(handle);
    closed = true;
  }
}

std::expected<void, std::string> WinHttpClient::get(const HttpRequest& request,
                                                    const HttpSink& sink) {
  auto url = base::parse_url(request.url);
  if (!url) return Fail(url.error());
  const bool https = url->scheme == "https";
  // Plain http passes only with allow_http, and any other scheme is refused before a session is
  // opened.
  if (!https && !(request.allow_http && url->scheme == "http")) {
    return Fail("the address must use https: " + request.url);
  }

  // The page's proxy for everything; else the proxy environment variables; else the user's
  // Internet settings (automatic detection and configuration scripts included).
  const std::wstring agent = wide(request.user_agent);
  auto open_named = [&](const std::wstring& server, const std::wstring& bypass) {
    return Handle(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(),
                              bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0));
  };
  Handle session;
  if (request.proxy) {
    const std::wstring server = proxy_server(*request.proxy);
    if (server.empty()) return Fail("invalid proxy address");
    session = open_named(server, {});
  } else if (auto named = environment_proxy(https)) {
    session = open_named(named->server, named->bypass);
  } else {
    session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session) {
      // Before Windows 8.1: the user's fixed proxy from the Internet settings, if any.
      WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
      if (WinHttpGetIEProxyConfigForCurrentUser(&ie) && ie.lpszProxy) {
        session = open_named(ie.lpszProxy, ie.lpszProxyBypass ? ie.lpszProxyBypass : L"");
      } else {
        session.reset(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                  WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
      }
      // The caller owns these strings and must free them, but only after open_named has used them.
      for (wchar_t* text : {ie.lpszAutoConfigUrl, ie.lpszProxy, ie.lpszProxyBypass}) {
        if (text) GlobalFree(text);
      }
    }
  }
  if (!session) return Fail(os_error("WinHttpOpen"));
  // Name resolution and connection have their limit; sending and every wait for data have the
  // stall limit. The page's time-out (WinHTTP has no limit for the whole transfer) caps each.
  int connect = clamp_ms(request.connect_timeout), stall = clamp_ms(request.stall_timeout);
  if (request.timeout) {
    // With 10 s to connect, a 30 s stall limit and a 15 s time-out, connect stays at 10 s and
    // stall drops to 15 s.
    const int ms = clamp_ms(*request.timeout);
    connect = std::min(connect, ms);
    stall = std::min(stall, ms);
  }
  // Time-outs and redirect options are set on the session before the request is opened, because
  // the request inherits them from it.
  WinHttpSetTimeouts(session.get(), connect, connect, stall, stall);
  // Redirects: WinHTTP never follows https to http by default; bound their number.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD max_redirects = static_cast<DWORD>(request.max_redirects);
  WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects,
                   sizeof max_redirects);

  const INTERNET_PORT port =
      url->port ? *url->port : (https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  std::string host = url->host.value_or("");
  // An IPv6 host such as [::1] is passed on as ::1, without the brackets of the URL form.
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  Handle connection(WinHttpConnect(session.get(), wide(host).c_str(), port, 0));
  if (!connection) return Fail(os_error("WinHttpConnect"));
  const std::string target = url->path + (url->query ? "?" + *url->query : "");
  HINTERNET opened = WinHttpOpenRequest(connection.get(), L"GET", wide(target).c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        https ? WINHTTP_FLAG_SECURE : 0);
  if (!opened) return Fail(os_error("WinHttpOpenRequest"));
  {
    // The check and the entry share one lock. A cancel_all that came first is seen through the
    // flag; one that comes later finds the handle in the map, so no request slips between them.
    std::lock_guard lock(live_->mutex);
    if (live_->cancelled) {
      WinHttpCloseHandle(opened);
      return Fail(kHttpCancelled);
    }
    live_->requests[opened] = false;
  }
  // Closed here unless cancel_all closed it already.
  auto forget = [this, opened](HINTERNET) {
    std::lock_guard lock(live_->mutex);
    if (!live_->requests[opened]) WinHttpCloseHandle(opened);
    live_->requests.erase(opened);
  };
  // Declared after session and connection, so it is destroyed before them on every return, and the
  // request closes ahead of the handles it was opened from.
  std::unique_ptr<void, decltype(forget)> req(opened, forget);
  auto failed = [&](const char* what) {
    // The code is read first, since taking the lock could change it. The flag then outranks it: a
    // handle closed by cancel_all makes the blocked call fail with a code that would look like a
    // network error.
    const DWORD code = GetLastError();
    std::lock_guard lock(live_->mutex);
    return Fail(live_->cancelled ? std::string(kHttpCancelled) : os_error(what, code));
  };
  // The two switches are separate: accept_invalid_certs covers issuer, dates and usage, while a
  // name mismatch still fails unless accept_invalid_hostnames is set. The flags must be in place
  // before the request is sent.
  DWORD security = 0;
  if (request.accept_invalid_certs) {
    security |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  }
  if (request.accept_invalid_hostnames) security |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (security) {
    WinHttpSetOption(req.get(), WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security);
  }
  std::wstring headers;
  for (const auto& [name, value] : request.headers.items) {
    headers += wide(name) + L": " + wide(value) + L"\r\n";
  }
  // A header length of -1 tells WinHTTP to measure the null-terminated string itself.
  if (!WinHttpSendRequest(
          req.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return failed("WinHttpSendRequest");
  }
  if (!WinHttpReceiveResponse(req.get(), nullptr)) return failed("WinHttpReceiveResponse");

  HttpResponseHead head;
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  // Status codes are not failures here: a 404 and its body reach the sink, and get still returns
  // success.
  head.status = static_cast<int>(status);
  head.headers = read_headers(req.get());
  // WinHTTP follows the redirects it may; one that reaches us was refused (https to http).
  if (head.status >= 300 && head.status <= 399) {
    // A 3xx answer without a Location, such as 304, goes to the sink like any other.
    if (auto location = head.headers.get("Location")) {
      return Fail("the server redirected the request to " + std::string(*location) +
                  ", which is refused: a redirect from https may not leave https");
    }
  }
  if (!sink.head(head)) return Fail("the transfer was stopped");

  std::vector<std::uint8_t> buffer(512 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(req.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
      return failed("WinHttpReadData");
    }
    if (read == 0) break;
    // The sink sees a view into the buffer, which the next read overwrites, so it must copy what
    // it keeps. Returning false ends the transfer with an error.
    if (!sink.chunk({buffer.data(), read})) return Fail("the transfer was stopped");
  }
  return {};
}

}  // namespace ombrel::platform
