// Cost of answering a request for the offline page: decompression, nonce, policy header.
#include <benchmark/benchmark.h>

#include "config/app_config.h"
#include "runtime/assets.h"

namespace {

using namespace ombrel;

void ServeOfflinePage(benchmark::State& state) {
  const runtime::AssetTable table = runtime::build_embedded_assets();
  const config::AppConfig app = config::make_app_config();
  for (auto _ : state) {
    auto response = runtime::serve_asset(table, "canopy://localhost/chats?x=1",
                                         "https://ombrel.app", app.security);
    benchmark::DoNotOptimize(response);
  }
}
BENCHMARK(ServeOfflinePage);

// The decompression alone, for comparison.
void DecompressOfflinePage(benchmark::State& state) {
  const runtime::AssetTable table = runtime::build_embedded_assets();
  for (auto _ : state) {
    auto page = table.get("/index.html");
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(DecompressOfflinePage);

}  // namespace
