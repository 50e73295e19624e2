// The updater's HTTP client on Linux: libcurl, one easy handle (in a multi handle of its own,
// so that quitting can wake it at once) per request.
#pragma once

#include <memory>
#include <string>

#include "platform/http.h"

namespace ombrel::platform {

class CurlHttpClient : public HttpClient {
 public:
  // `ca_file`: certificates to trust instead of the system's (test builds only).
  explicit CurlHttpClient(std::string ca_file = {});
  ~CurlHttpClient() override;
  std::expected<void, std::string> get(const HttpRequest& request, const HttpSink& sink) override;
  void cancel_all() override;

 private:
  std::string ca_file_;
  struct Live;
  std::unique_ptr<Live> live_;
};

}  // namespace ombrel::platform
