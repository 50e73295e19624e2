#include "platform/linux/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace ombrel::platform {

namespace {

struct Transfer {
  CURL* curl = nullptr;
  const HttpSink* sink = nullptr;
  HttpResponseHead head;
  bool head_sent = false;
  bool stopped = false;

  // The final response's head, once: at its first body bytes or at the end.
  bool send_head() {
    if (head_sent) return true;
    head_sent = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    head.status = static_cast<int>(status);
    if (!sink->head(head)) stopped = true;
    return !stopped;
  }
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->head.headers.items.clear();  // a new response (after a redirect or 100 Continue)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    t->head.headers.items.emplace_back(std::string(trim(line.substr(0, colon))),
                                       std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->send_head()) return 0;
  const std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(data),
                                            size * count);
  if (!t->sink->chunk(chunk)) {
    t->stopped = true;
    return 0;
  }
  return size * count;
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::string ca_file) : ca_file_(std::move(ca_file)) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::expected<void, std::string> CurlHttpClient::get(const HttpRequest& request,
                                                     const HttpSink& sink) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("could not create an HTTP client");
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers.items) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(list, curl_slist_free_all);

  Transfer transfer{curl.get(), &sink, {}, false, false};
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  const bool https_start = request.url.starts_with("https:");
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  // Redirects: a bounded number, and never from https down to http.
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.allow_http ? "http,https" : "https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                   request.allow_http && !https_start ? "http,https" : "https");
  if (request.timeout) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  // Without a proxy of the page's, libcurl reads the proxy environment variables itself.
  if (request.proxy) curl_easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.accept_invalid_certs ? 0L : 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.accept_invalid_hostnames ? 0L : 2L);
  if (!ca_file_.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  const CURLcode code = curl_easy_perform(c);
  if (transfer.stopped) return std::unexpected("the transfer was stopped");
  if (code != CURLE_OK) {
    std::string text = curl_easy_strerror(code);
    if (error[0] != '\0') text += ": " + std::string(error);
    return std::unexpected(text);
  }
  if (!transfer.send_head()) return std::unexpected("the transfer was stopped");
  return {};
}

}  // namespace ombrel::platform
