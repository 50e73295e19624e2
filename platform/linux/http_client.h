// The updater's HTTP client on Linux: libcurl, one easy handle per request.
#pragma once

#include <string>

#include "platform/http.h"

namespace ombrel::platform {

class CurlHttpClient : public HttpClient {
 public:
  // `ca_file`: certificates to trust instead of the system's (test builds only).
  explicit CurlHttpClient(std::string ca_file = {});
  std::expected<void, std::string> get(const HttpRequest& request, const HttpSink& sink) override;

 private:
  std::string ca_file_;
};

}  // namespace ombrel::platform
