// Downloads one package through the update service's path (libcurl client, in-memory buffer,
// signature check) and prints, in seconds, the download (up to its Finished event) and the
// whole path with the signature check, the CPU time (user + system) of each, the package size
// and the peak resident memory:
//   bench_updater_download MANIFEST-URL PUBKEY-B64 CA-FILE
#include <sys/resource.h>

#include <chrono>
#include <iostream>

#include "platform/linux/http_client.h"
#include "services/updater/updater.h"

using namespace ombrel;
using namespace ombrel::services::updater;

namespace {
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: bench_updater_download MANIFEST-URL PUBKEY-B64 CA-FILE\n";
    return 2;
  }
  UpdaterConfig config;
  config.pubkey = argv[2];
  config.endpoints = {*base::parse_url(argv[1])};
  Environment env;
  env.current_version = "0.0.0";  // older than any release the test server offers
  env.os = "linux";
  env.max_download_bytes = 1ull << 30;
  Updater updater(config, env, std::make_shared<platform::CurlHttpClient>(argv[3]));
  auto found = updater.check({});
  if (!found || !*found) {
    std::cerr << "check: " << (found ? "no update" : found.error()) << "\n";
    return 1;
  }
  const long idle = peak_kib();
  using Clock = std::chrono::steady_clock;
  auto since = [](Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
  };
  const auto start = Clock::now();
  const double cpu_start = cpu_seconds();
  double downloaded = 0, download_cpu = 0;
  auto bytes = updater.download(**found, {}, [&](const nlohmann::ordered_json& event) {
    if (event["event"] == "Finished") {
      downloaded = since(start);
      download_cpu = cpu_seconds() - cpu_start;
    }
  });
  const double total = since(start);
  const double total_cpu = cpu_seconds() - cpu_start;
  if (!bytes) {
    std::cerr << "download: " << bytes.error() << "\n";
    return 1;
  }
  std::cout << "download_s " << downloaded << " download_cpu_s " << download_cpu << " total_s "
            << total << " total_cpu_s " << total_cpu << " bytes " << bytes->size() << " idle_kib "
            << idle << " peak_kib " << peak_kib() << " huge " << bytes->huge_pages() << "\n";
  return 0;
}
