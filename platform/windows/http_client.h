// The updater's HTTP client on Windows: WinHTTP, one session per request.
#pragma once

#include <memory>

#include "platform/http.h"

namespace ombrel::platform {

class WinHttpClient : public HttpClient {
 public:
  WinHttpClient();
  ~WinHttpClient() override;
  std::expected<void, std::string> get(const HttpRequest& request, const HttpSink& sink) override;
  void cancel_all() override;

 private:
  struct Live;
  std::unique_ptr<Live> live_;
};

}  // namespace ombrel::platform
