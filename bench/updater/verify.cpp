// Times the updater's Verify over a package already in memory, as the download holds it:
//   bench_updater_verify PACKAGE SIGFILE PUBKEYFILE VERSION
#include <chrono>
#include <fstream>
#include <iostream>
#include <vector>

#include "base/base64.h"
#include "services/updater/verify.h"

namespace {
std::vector<std::uint8_t> read(const char* path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  // The file is opened positioned at its end, so tellg gives its size; the seek back to the start
  // must come before the read.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return data;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: bench_updater_verify PACKAGE SIGFILE PUBKEYFILE VERSION\n";
    return 2;
  }
  const auto data = read(argv[1]);
  // The signature and key are passed to verify_package as base64 text, so the files' raw bytes are
  // encoded first.
  const auto sig = ombrel::base::base64_encode(read(argv[2]));
  const auto key = ombrel::base::base64_encode(read(argv[3]));
  // Reading and encoding are finished by now, so the clock covers the verification alone.
  const auto start = std::chrono::steady_clock::now();
  auto ok = ombrel::services::updater::verify_package(data, sig, key, argv[4], true);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Tested after the clock is read; a failed verification prints its error and no time.
  if (!ok) {
    std::cerr << ok.error() << "\n";
    return 1;
  }
  std::cout << seconds << "\n";
  return 0;
}
