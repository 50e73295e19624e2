// The libcurl client against a local server that accepts connections and never answers: the
// stall limit ends a request, and cancel_all ends every one in flight and refuses new ones.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "platform/linux/http_client.h"

namespace ombrel::platform {
namespace {

// Listens on a free loopback port; counts the connections it takes and holds them open.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(fd_, 16), 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int peer = accept(fd_, nullptr, nullptr);
        if (peer < 0) return;
        held_.push_back(peer);
        ++accepted;
      }
    });
  }
  ~SilentServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
    for (int peer : held_) close(peer);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/manifest"; }
  // Waits (bounded) until `n` connections were taken.
  bool wait_for(int n) const {
    for (int i = 0; i < 200 && accepted < n; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return accepted >= n;
  }

  std::atomic<int> accepted = 0;

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> held_;
  std::thread thread_;
};

HttpRequest request_to(const SilentServer& server) {
  HttpRequest request;
  request.url = server.url();
  request.allow_http = true;
  request.user_agent = "test";
  return request;
}

HttpSink ignore() {
  return {.head = [](const HttpResponseHead&) { return true; },
          .chunk = [](std::span<const std::uint8_t>) { return true; }};
}

TEST(CurlHttpClient, AStalledServerFailsTheRequest) {
  SilentServer server;
  CurlHttpClient client;
  HttpRequest request = request_to(server);
  request.stall_timeout = std::chrono::seconds(1);
  auto result = client.get(request, ignore());
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("Operation too slow"), std::string::npos) << result.error();
}

TEST(CurlHttpClient, CancelEndsEveryRequestInFlightAndRefusesNewOnes) {
  SilentServer server;
  CurlHttpClient client;
  std::vector<std::future<std::expected<void, std::string>>> running;
  for (int i = 0; i < 2; ++i) {
    running.push_back(
        std::async(std::launch::async, [&] { return client.get(request_to(server), ignore()); }));
  }
  ASSERT_TRUE(server.wait_for(2));
  client.cancel_all();
  for (auto& r : running) {
    // The default stall limit is far away: only the cancel can end these.
    auto result = r.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kHttpCancelled);
  }
  EXPECT_EQ(client.get(request_to(server), ignore()).error(), kHttpCancelled);
  EXPECT_EQ(server.accepted, 2);
}

}  // namespace
}  // namespace ombrel::platform
