// Update endpoint and download answers: status, headers and body chunks through a check and,
// when it finds a release, the download with its size limit and signature check.
// Input: NUL-separated answers, served in the order requests are made. Each answer is a status
// line ("!" for a transport failure), header lines "Name: value", an empty line, and the body,
// split into chunks at each \x01 byte.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "services/updater/updater.h"

using namespace ombrel;
using namespace ombrel::services::updater;

namespace {

constexpr std::uint64_t kLimit = 4096;

class ScriptedHttp : public platform::HttpClient {
 public:
  void cancel_all() override {}
  explicit ScriptedHttp(std::string_view input) {
    while (!input.empty()) {
      const auto end = input.find('\0');
      answers_.push_back(input.substr(0, end));
      input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    }
  }

  std::expected<void, std::string> get(const platform::HttpRequest&,
                                       const platform::HttpSink& sink) override {
    if (next_ == answers_.size()) return std::unexpected("connection refused");
    std::string_view answer = answers_[next_++];
    auto line = [&answer] {
      const auto end = answer.find('\n');
      std::string_view l = answer.substr(0, end);
      answer = end == std::string_view::npos ? std::string_view() : answer.substr(end + 1);
      return l;
    };
    const std::string_view status = line();
    if (status == "!") return std::unexpected("connection reset");
    platform::HttpResponseHead head;
    for (char c : status.substr(0, 4)) {
      if (c < '0' || c > '9') break;
      head.status = head.status * 10 + (c - '0');
    }
    for (std::string_view l = line(); !l.empty(); l = line()) {
      const auto colon = l.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = l.substr(colon + 1);
      if (value.starts_with(' ')) value.remove_prefix(1);
      head.headers.items.emplace_back(std::string(l.substr(0, colon)), std::string(value));
    }
    if (!sink.head(head)) return std::unexpected("stopped");
    while (true) {
      const auto end = answer.find('\x01');
      const std::string_view chunk = answer.substr(0, end);
      if (!sink.chunk({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()})) {
        return std::unexpected("stopped");
      }
      if (end == std::string_view::npos) return {};
      answer.remove_prefix(end + 1);
    }
  }

 private:
  std::vector<std::string_view> answers_;
  std::size_t next_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto http =
      std::make_shared<ScriptedHttp>(std::string_view(reinterpret_cast<const char*>(data), size));
  UpdaterConfig config;
  config.endpoints = {*base::parse_url("https://one.test/{{target}}/{{arch}}/{{current_version}}"),
                      *base::parse_url("https://two.test/u")};
  // A well-formed minisign public key, so that signatures in the answers are read in full.
  config.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjZCRUZCNTBDQjIzRDlCRQpSV1MrMlNQTFVQ"
      "dSs5c3RDa1ltV3RuTGY3WnRtdmNiK3BjRXRkV3JuZDlsM2dSdEpSMDVuRThUTQo=";
  Environment env;
  env.bundle = BundleKind::Nsis;
  env.max_download_bytes = kLimit;
  const Updater updater(config, env, http);

  auto found = updater.check({});
  if (!found || !*found) return 0;
  std::uint64_t received = 0;
  auto bytes = updater.download(**found, {}, [&](const nlohmann::ordered_json& event) {
    if (event.value("event", "") == "Progress") {
      received += event["data"]["chunkLength"].get<std::uint64_t>();
    }
  });
  // Nothing past the limit is ever held.
  if (received > kLimit || (bytes && bytes->size() > kLimit)) __builtin_trap();
  return 0;
}
