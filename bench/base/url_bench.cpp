/*
 * Measures URL parsing, absolute and relative, and pattern matching. Each benchmark passes its
 * result to DoNotOptimize so that the compiler cannot drop the work; the results themselves are
 * not checked.
 */
#include <benchmark/benchmark.h>

#include "base/url.h"
#include "base/url_pattern.h"

namespace {

using ombrel::base::parse_url;
using ombrel::base::UrlPattern;

// Addresses of the kinds the navigation policy and the command gate see.
void BM_ParseUrl(benchmark::State& state, const char* input) {
  for (auto _ : state) {
    auto url = parse_url(input);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK_CAPTURE(BM_ParseUrl, start_address, "https://ombrel.app/chats");
BENCHMARK_CAPTURE(BM_ParseUrl, page_with_query,
                  "https://ombrel.app:8443/chats/room-1234?tab=media&sort=new#message-98765");
BENCHMARK_CAPTURE(BM_ParseUrl, backend, "https://abcdefghijklmnop.supabase.co/auth/v1/callback");
BENCHMARK_CAPTURE(BM_ParseUrl, dot_segments, "https://ombrel.app/a/./b/../c/%2e%2E/d");
// The literal is split because "c" is a hex digit and would otherwise be read as part of the \xBC
// escape.
BENCHMARK_CAPTURE(BM_ParseUrl, idn_host,
                  "https://b\xC3\xBC"
                  "cher.example/");
BENCHMARK_CAPTURE(BM_ParseUrl, opaque, "about:blank");

void BM_ParseRelative(benchmark::State& state) {
  // The base is parsed once, outside the loop, so that only resolving the relative reference
  // against it is timed.
  auto base = parse_url("https://ombrel.app/chats/room/1");
  for (auto _ : state) {
    auto url = parse_url("../settings?x=1", &*base);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(BM_ParseRelative);

void BM_PatternMatch(benchmark::State& state) {
  // Pattern and address are both prepared before the loop, which leaves matching as the only timed
  // work.
  auto pattern = UrlPattern::parse("https://ombrel.app/*");
  auto url = parse_url("https://ombrel.app:8443/chats?x#y");
  for (auto _ : state) benchmark::DoNotOptimize(pattern->matches(*url));
}
BENCHMARK(BM_PatternMatch);

}  // namespace
