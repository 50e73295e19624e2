/*
 * Performs blocking HTTP GET requests with libcurl and streams each response to the caller's sink.
 * A request builds an easy handle, drives it through its own multi handle, and receives headers
 * and body in callbacks that share one Transfer. The sink gets the final head before any body
 * bytes and can stop the transfer by returning false. Running multi handles are registered in Live
 * under its mutex, so cancel_all can wake them from another thread; after that, new requests are
 * refused as well.
 */
#include "platform/linux/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "platform/linux/shared_library.h"

namespace ombrel::platform {

namespace {

// libcurl is loaded by the first request rather than linked: most runs make none, and linked it
// would bring its TLS library and a dozen others into every start and the idle program.
struct Curl {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  // Variadic, so the compiler does not convert the last argument: callers must pass exactly the
  // type the option reads, hence 1L and the casts to long.
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
};

constexpr char kCurlLibrary[] = "libcurl.so.4";

// The loaded and set-up library, or why there is none. Loaded once; never unloaded.
std::expected<const Curl*, std::string> curl_library() {
  static std::once_flag once;
  static Curl curl;
  static std::string failure;
  // Concurrent first requests wait here for one set-up. A failure is remembered too, so later
  // requests return the same text without trying again.
  std::call_once(once, [] {
    SharedLibrary library(kCurlLibrary, "could not set up the HTTP client");
    library.load(curl.global_init, "curl_global_init");
    library.load(curl.easy_init, "curl_easy_init");
    library.load(curl.easy_cleanup, "curl_easy_cleanup");
    library.load(curl.easy_setopt, "curl_easy_setopt");
    library.load(curl.easy_getinfo, "curl_easy_getinfo");
    library.load(curl.easy_strerror, "curl_easy_strerror");
    library.load(curl.slist_append, "curl_slist_append");
    library.load(curl.slist_free_all, "curl_slist_free_all");
    library.load(curl.multi_init, "curl_multi_init");
    library.load(curl.multi_cleanup, "curl_multi_cleanup");
    library.load(curl.multi_add_handle, "curl_multi_add_handle");
    library.load(curl.multi_remove_handle, "curl_multi_remove_handle");
    library.load(curl.multi_perform, "curl_multi_perform");
    library.load(curl.multi_poll, "curl_multi_poll");
    library.load(curl.multi_wakeup, "curl_multi_wakeup");
    library.load(curl.multi_info_read, "curl_multi_info_read");
    failure = library.failure();
    // Runs only if no load failure was recorded.
    if (failure.empty() && curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
      failure = "could not set up the HTTP client";
    }
  });
  if (!failure.empty()) return std::unexpected(failure);
  return &curl;
}

// One request's state, reached by both callbacks through their user pointer. It borrows the
// library, handle and sink, all of which outlive it in get.
struct Transfer {
  const Curl* lib = nullptr;
  CURL* curl = nullptr;
  const HttpSink* sink = nullptr;
  HttpResponseHead head;
  bool head_sent = false;
  bool stopped = false;

  // The final response's head, once: at its first body bytes or at the end.
  bool send_head() {
    if (head_sent) return true;
    // Set before the call, so the sink sees the head once even if it refuses it.
    head_sent = true;
    long status = 0;
    lib->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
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

// libcurl passes one complete header line at a time, not NUL-terminated. "Content-Type:
// text/html\r\n" is stored as "Content-Type" and "text/html"; the split is at the first colon, so
// a value may contain more. The blank line that ends the headers has no colon and is skipped.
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

// Returning 0 for received bytes makes libcurl abort with a write error; stopped lets get tell
// this from a real failure.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->send_head()) return 0;
  // A view into libcurl's buffer, valid during this call: a sink that needs the bytes later has to
  // copy them.
  const std::span<const std::uint8_t> chunk(reinterpret_cast<const std::uint8_t*>(data),
                                            size * count);
  if (!t->sink->chunk(chunk)) {
    t->stopped = true;
    return 0;
  }
  return size * count;
}

// Rounds up, as the option takes whole seconds: 1500 ms gives 2499 / 1000 = 2. At least 1, because
// 0 would switch the stall check off.
long whole_seconds(std::chrono::milliseconds ms) {
  return std::max(1L, static_cast<long>((ms.count() + 999) / 1000));
}

}  // namespace

// The transfers in flight, so that cancel_all can wake each one.
struct CurlHttpClient::Live {
  // Guards the other three members.
  std::mutex mutex;
  // Never reset: once cancelled, the client stays so.
  bool cancelled = false;
  std::set<CURLM*> multis;
  const Curl* lib = nullptr;  // once a transfer has loaded it
};

CurlHttpClient::CurlHttpClient(std::string ca_file)
    : ca_file_(std::move(ca_file)), live_(std::make_unique<Live>()) {}

CurlHttpClient::~CurlHttpClient() = default;

// Does not wait for the transfers to end. Holding the mutex keeps each multi handle alive while it
// is woken, since get takes it out of the set before destroying it; a non-empty set also means lib
// is set.
void CurlHttpClient::cancel_all() {
  std::lock_guard lock(live_->mutex);
  live_->cancelled = true;
  for (CURLM* multi : live_->multis) live_->lib->multi_wakeup(multi);
}

// Blocks until the transfer ends and calls the sink on the calling thread.
std::expected<void, std::string> CurlHttpClient::get(const HttpRequest& request,
                                                     const HttpSink& sink) {
  auto loaded = curl_library();
  if (!loaded) return std::unexpected(loaded.error());
  const Curl& lib = **loaded;
  std::unique_ptr<CURL, decltype(lib.easy_cleanup)> curl(lib.easy_init(), lib.easy_cleanup);
  if (!curl) return std::unexpected("could not create an HTTP client");
  curl_slist* list = nullptr;
  for (const auto& [name, value] : request.headers.items) {
    // "Name;" sends a header with an empty value; "Name:" would remove it.
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = lib.slist_append(list, line.c_str());
  }
  // libcurl keeps a pointer to the list rather than a copy, so it has to live until the transfer
  // is over.
  std::unique_ptr<curl_slist, decltype(lib.slist_free_all)> headers(list, lib.slist_free_all);

  Transfer transfer{&lib, curl.get(), &sink, {}, false, false};
  // Filled by libcurl on failure; starts empty so that the end of get can tell whether there is a
  // detail to add.
  char error[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  const bool https_start = request.url.starts_with("https:");
  lib.easy_setopt(c, CURLOPT_URL, request.url.c_str());
  lib.easy_setopt(c, CURLOPT_HTTPGET, 1L);
  // Keeps libcurl from using signals for time-outs, which would be unsafe with several threads.
  lib.easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  lib.easy_setopt(c, CURLOPT_ERRORBUFFER, error);
  lib.easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  lib.easy_setopt(c, CURLOPT_USERAGENT, request.user_agent.c_str());
  // Redirects: a bounded number, and never from https down to http.
  lib.easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  lib.easy_setopt(c, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  lib.easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.allow_http ? "http,https" : "https");
  // With allow_http, a request that starts at http may be redirected to either scheme, one that
  // starts at https only to https.
  lib.easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                  request.allow_http && !https_start ? "http,https" : "https");
  // Without an overall limit, the connect and stall limits below still apply.
  if (request.timeout) {
    lib.easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout->count()));
  }
  lib.easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  // Less than one byte a second over the whole stall time fails the request.
  lib.easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  lib.easy_setopt(c, CURLOPT_LOW_SPEED_TIME, whole_seconds(request.stall_timeout));
  // Without a proxy of the page's, libcurl reads the proxy environment variables itself.
  if (request.proxy) lib.easy_setopt(c, CURLOPT_PROXY, request.proxy->c_str());
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYPEER, request.accept_invalid_certs ? 0L : 1L);
  // 2 requires the certificate to name the host. This is separate from the chain check above, so
  // either can be switched off alone.
  lib.easy_setopt(c, CURLOPT_SSL_VERIFYHOST, request.accept_invalid_hostnames ? 0L : 2L);
  if (!ca_file_.empty()) lib.easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
  lib.easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024L);
  lib.easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  lib.easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  lib.easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  lib.easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

  auto multi =
      std::unique_ptr<CURLM, decltype(lib.multi_cleanup)>(lib.multi_init(), lib.multi_cleanup);
  if (!multi || lib.multi_add_handle(multi.get(), c) != CURLM_OK) {
    return std::unexpected("could not create an HTTP client");
  }
  {
    // Test and insertion share one lock: a cancel_all that comes earlier is seen here, and a later
    // one finds the handle in the set.
    std::lock_guard lock(live_->mutex);
    if (live_->cancelled) {
      lib.multi_remove_handle(multi.get(), c);
      return std::unexpected(kHttpCancelled);
    }
    live_->multis.insert(multi.get());
    live_->lib = &lib;
  }
  CURLcode code = CURLE_OK;
  bool cancelled = false;
  for (;;) {
    int running = 0;
    if (lib.multi_perform(multi.get(), &running) != CURLM_OK) {
      // A multi error has no CURLcode, so this one stands for it and leads to the error return
      // below.
      code = CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      int left = 0;
      // The transfer's result arrives as a message; the multi handle holds a single transfer, so
      // there is one result to take.
      while (CURLMsg* message = lib.multi_info_read(multi.get(), &left)) {
        if (message->msg == CURLMSG_DONE) code = message->data.result;
      }
      break;
    }
    // Sleeps until there is socket activity, a wake-up or a second has passed. A wake-up sent
    // while multi_perform runs is not lost: it makes the next poll return at once.
    lib.multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    std::lock_guard lock(live_->mutex);
    if (live_->cancelled) {
      cancelled = true;
      break;
    }
  }
  {
    // Taken out before multi is destroyed, or cancel_all could wake a dead handle. The loop's own
    // lock is released by its break, so locking again cannot deadlock.
    std::lock_guard lock(live_->mutex);
    live_->multis.erase(multi.get());
  }
  // Detached before the two handles are cleaned up, as libcurl requires.
  lib.multi_remove_handle(multi.get(), c);
  if (cancelled) return std::unexpected(kHttpCancelled);
  // Tested before code, which would otherwise report the sink's refusal as a write error.
  if (transfer.stopped) return std::unexpected("the transfer was stopped");
  if (code == CURLE_UNSUPPORTED_PROTOCOL) {
    // The usual cause: a redirect to an address whose scheme is refused (https to http).
    const char* where = nullptr;
    // The string belongs to the easy handle, so the message copies it.
    lib.easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &where);
    if (where && request.url != where) {
      return std::unexpected("the server redirected the request to " + std::string(where) +
                             ", which is refused: " +
                             (request.allow_http ? "a redirect from https may not leave https"
                                                 : "only https addresses are allowed"));
    }
  }
  if (code != CURLE_OK) {
    std::string text = lib.easy_strerror(code);
    if (error[0] != '\0') text += ": " + std::string(error);
    return std::unexpected(text);
  }
  // A response without a body, such as a 204, never reaches on_body, so its head is delivered
  // here; the sink may still refuse it.
  if (!transfer.send_head()) return std::unexpected("the transfer was stopped");
  return {};
}

}  // namespace ombrel::platform
