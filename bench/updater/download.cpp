// Downloads one package through the update service's path (libcurl client, in-memory buffer,
// signature check) and prints, in seconds, the download (up to its Finished event) and the
// whole path with the signature check, the CPU time (user + system) of each, the package size
// and the peak resident memory, then the system CPU time of the download and how much of the
// process's anonymous memory huge pages backed at its end:
//   bench_updater_download MANIFEST-URL PUBKEY-B64 CA-FILE [small]
// "small" turns transparent huge pages off for the process (prctl), the buffer's request for
// them included, so that both page sizes can be timed on fresh processes side by side.
#include <sys/prctl.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <string>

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
double system_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_stime.tv_sec) + usage.ru_stime.tv_usec / 1e6;
}
long anon_huge_kib() {
  std::ifstream in("/proc/self/smaps_rollup");
  for (std::string key; in >> key;) {
    long value = 0;
    if (key == "AnonHugePages:" && in >> value) return value;
  }
  return -1;
}
double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}
}  // namespace

int main(int argc, char** argv) {
  const bool small = argc == 5 && std::string(argv[4]) == "small";
  if (argc != 4 && !small) {
    std::cerr << "usage: bench_updater_download MANIFEST-URL PUBKEY-B64 CA-FILE [small]\n";
    return 2;
  }
  if (small && prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0) != 0) {
    std::cerr << "prctl(PR_SET_THP_DISABLE) failed\n";
    return 1;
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
  const double sys_start = system_seconds();
  double downloaded = 0, download_cpu = 0, download_sys = 0;
  long huge_kib = -1;
  auto bytes = updater.download(**found, {}, [&](const nlohmann::ordered_json& event) {
    if (event["event"] == "Finished") {
      downloaded = since(start);
      download_cpu = cpu_seconds() - cpu_start;
      download_sys = system_seconds() - sys_start;
      huge_kib = anon_huge_kib();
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
            << idle << " peak_kib " << peak_kib() << " huge " << bytes->huge_pages()
            << " download_sys_s " << download_sys << " anon_huge_kib " << huge_kib << "\n";
  return 0;
}
