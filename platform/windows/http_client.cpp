#include "platform/windows/http_client.h"

// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <algorithm>
#include <memory>
#include <vector>

#include "base/url.h"
#include "base/utf.h"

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
  auto u16 = base::utf8_to_utf16(text);
  if (!u16) return {};
  return std::wstring(u16->begin(), u16->end());
}

std::string narrow(std::wstring_view text) {
  auto u8 = base::utf16_to_utf8(std::u16string(text.begin(), text.end()));
  return u8 ? *u8 : std::string();
}

std::string os_error(const char* what, DWORD code = GetLastError()) {
  wchar_t* buffer = nullptr;
  HMODULE module = GetModuleHandleW(L"winhttp.dll");
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                     FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = std::string(what) + " failed (error " + std::to_string(code) + ")";
  if (n && buffer) {
    std::wstring message(buffer, n);
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r')) {
      message.pop_back();
    }
    text += ": " + narrow(message);
  }
  if (buffer) LocalFree(buffer);
  return text;
}

// The raw response headers, one "Name: value" per line after the status line.
Headers read_headers(HINTERNET request) {
  Headers headers;
  DWORD size = 0;
  WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                      WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return headers;
  std::wstring raw(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                           raw.data(), &size, WINHTTP_NO_HEADER_INDEX)) {
    return headers;
  }
  raw.resize(size / sizeof(wchar_t));
  const std::string text = narrow(raw);
  std::size_t at = text.find("\r\n");  // skip the status line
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

}  // namespace

std::expected<void, std::string> WinHttpClient::get(const HttpRequest& request,
                                                    const HttpSink& sink) {
  auto url = base::parse_url(request.url);
  if (!url) return Fail(url.error());
  const bool https = url->scheme == "https";
  if (!https && !(request.allow_http && url->scheme == "http")) {
    return Fail("the address must use https: " + request.url);
  }

  // The page's proxy for everything; otherwise the user's Internet settings.
  DWORD access = WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY;
  std::wstring proxy_name;
  if (request.proxy) {
    auto proxy = base::parse_url(*request.proxy);
    if (!proxy || !proxy->host) return Fail("invalid proxy address");
    proxy_name = wide(proxy->scheme + "://" + *proxy->host +
                      (proxy->port ? ":" + std::to_string(*proxy->port) : ""));
    access = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
  }
  Handle session(WinHttpOpen(wide(request.user_agent).c_str(), access,
                             request.proxy ? proxy_name.c_str() : WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session && access == WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
    // Before Windows 8.1 (and under Wine): the default proxy settings.
    session.reset(WinHttpOpen(wide(request.user_agent).c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  }
  if (!session) return Fail(os_error("WinHttpOpen"));
  if (request.timeout) {
    const int ms = static_cast<int>(std::min<long long>(request.timeout->count(), 0x7fffffff));
    WinHttpSetTimeouts(session.get(), ms, ms, ms, ms);
  }
  // Redirects: WinHTTP never follows https to http by default; bound their number.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  DWORD max_redirects = static_cast<DWORD>(request.max_redirects);
  WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects,
                   sizeof max_redirects);

  const INTERNET_PORT port =
      url->port ? *url->port : (https ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT);
  std::string host = url->host.value_or("");
  if (host.size() > 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
  Handle connection(WinHttpConnect(session.get(), wide(host).c_str(), port, 0));
  if (!connection) return Fail(os_error("WinHttpConnect"));
  const std::string target = url->path + (url->query ? "?" + *url->query : "");
  Handle req(WinHttpOpenRequest(connection.get(), L"GET", wide(target).c_str(), nullptr,
                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                https ? WINHTTP_FLAG_SECURE : 0));
  if (!req) return Fail(os_error("WinHttpOpenRequest"));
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
  if (!WinHttpSendRequest(
          req.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
          headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    return Fail(os_error("WinHttpSendRequest"));
  }
  if (!WinHttpReceiveResponse(req.get(), nullptr)) return Fail(os_error("WinHttpReceiveResponse"));

  HttpResponseHead head;
  DWORD status = 0, size = sizeof status;
  WinHttpQueryHeaders(req.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                      WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
  head.status = static_cast<int>(status);
  head.headers = read_headers(req.get());
  if (!sink.head(head)) return Fail("the transfer was stopped");

  std::vector<std::uint8_t> buffer(512 * 1024);
  for (;;) {
    DWORD read = 0;
    if (!WinHttpReadData(req.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
      return Fail(os_error("WinHttpReadData"));
    }
    if (read == 0) break;
    if (!sink.chunk({buffer.data(), read})) return Fail("the transfer was stopped");
  }
  return {};
}

}  // namespace ombrel::platform
