// An HTTP client that answers from a table of replies by URL and records what was asked.
#pragma once

#include <atomic>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"

namespace ombrel::tests {

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::string> chunks;
  std::optional<std::string> error;  // a transport failure instead of an answer
};

class ScriptedHttp : public platform::HttpClient {
 public:
  void cancel_all() override { ++cancelled; }
  std::expected<void, std::string> get(const platform::HttpRequest& request,
                                       const platform::HttpSink& sink) override {
    {
      std::lock_guard lock(mutex);
      requests.push_back(request);
    }
    if (hold.valid()) hold.wait();
    auto it = replies.find(request.url);
    if (it == replies.end()) return std::unexpected("connection refused: " + request.url);
    const Reply& reply = it->second;
    if (reply.error) return std::unexpected(*reply.error);
    platform::HttpResponseHead head{reply.status, {}};
    for (const auto& [k, v] : reply.headers) head.headers.items.emplace_back(k, v);
    if (!sink.head(head)) return std::unexpected("stopped");
    for (const auto& chunk : reply.chunks) {
      if (!sink.chunk({reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size()})) {
        return std::unexpected("stopped");
      }
    }
    return {};
  }

  std::map<std::string, Reply> replies;  // set before any request
  std::shared_future<void> hold;         // when set, every request waits for it first
  std::mutex mutex;
  std::vector<platform::HttpRequest> requests;  // read once the senders are done
  std::atomic<int> cancelled{0};
};

}  // namespace ombrel::tests
