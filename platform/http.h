// Request and response values exchanged between a web view's custom schemes and the core.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel::platform {

// Header names compare case-insensitively; order is kept.
struct Headers {
  std::vector<std::pair<std::string, std::string>> items;

  std::optional<std::string_view> get(std::string_view name) const;
  void set(std::string name, std::string value);  // replaces every header of that name
};

// The standard reason phrase of an HTTP status ("Not Found" for 404), or "" for one without.
std::string_view reason_phrase(int status);

// The largest scheme request body a backend reads; the rest is never read.
inline constexpr std::size_t kMaxSchemeBodyBytes = 16 * 1024 * 1024;

struct SchemeRequest {
  std::string method;
  std::string url;
  Headers headers;
  std::vector<std::uint8_t> body;
  // The backend stopped reading a body over its limit; `body` is then empty.
  bool body_too_large = false;
};

struct SchemeResponse {
  int status = 200;
  Headers headers;
  std::vector<std::uint8_t> body;
};

// One outgoing GET request (the updater's).
struct HttpRequest {
  std::string url;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;  // whole transfer; absent: none
  // A stalled server or network never holds a request for ever: connection set-up (TLS
  // included) has its limit, and so has a stretch without a single byte received.
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
  std::optional<std::string> proxy;  // for every request; absent: the system's proxy settings
  std::string user_agent;
  bool allow_http = false;  // plain http admitted; redirects never go from https to http
  bool accept_invalid_certs = false;
  bool accept_invalid_hostnames = false;
  int max_redirects = 10;
};

struct HttpResponseHead {
  int status = 0;
  Headers headers;
};

// Takes the final response as it arrives. Returning false stops the transfer.
struct HttpSink {
  std::function<bool(const HttpResponseHead& head)> head;
  std::function<bool(std::span<const std::uint8_t> chunk)> chunk;
};

// Sends GET requests; every call is a transfer of its own with nothing shared between calls.
// Any thread.
class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Errors: connection, TLS, time-out, refused redirect, or the sink stopping the transfer.
  virtual std::expected<void, std::string> get(const HttpRequest& request,
                                               const HttpSink& sink) = 0;
  // Ends every transfer in flight with kHttpCancelled and refuses new ones: the program is
  // quitting. Any thread.
  virtual void cancel_all() = 0;
};

inline constexpr char kHttpCancelled[] = "the request was cancelled: the program is quitting";

}  // namespace ombrel::platform
