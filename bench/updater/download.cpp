// Downloads one package through the update service's path (libcurl client, in-memory buffer,
// signature check) and prints the time, the package size and the peak resident memory:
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
  env.os = "linux";
  env.max_download_bytes = 1ull << 30;
  Updater updater(config, env, std::make_shared<platform::CurlHttpClient>(argv[3]));
  auto found = updater.check({});
  if (!found || !*found) {
    std::cerr << "check: " << (found ? "no update" : found.error()) << "\n";
    return 1;
  }
  const long idle = peak_kib();
  const auto start = std::chrono::steady_clock::now();
  auto bytes = updater.download(**found, {}, [](const nlohmann::ordered_json&) {});
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!bytes) {
    std::cerr << "download: " << bytes.error() << "\n";
    return 1;
  }
  std::cout << "seconds " << seconds << " bytes " << bytes->size() << " idle_kib " << idle
            << " peak_kib " << peak_kib() << "\n";
  return 0;
}
