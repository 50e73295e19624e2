// The updater's HTTP client on Windows: WinHTTP, one session per request.
#pragma once

#include "platform/http.h"

namespace ombrel::platform {

class WinHttpClient : public HttpClient {
 public:
  std::expected<void, std::string> get(const HttpRequest& request, const HttpSink& sink) override;
};

}  // namespace ombrel::platform
