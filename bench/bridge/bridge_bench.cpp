// Calls over the ipc scheme: parse, key check, gate, dispatch, reply.
#include <benchmark/benchmark.h>

#include "config/command_grants.h"
#include "ombrel/build_settings.h"
#include "platform/fake/credential_store.h"
#include "platform/fake/relay.h"
#include "runtime/bridge.h"
#include "src/lib/session_commands.h"

namespace {

using namespace ombrel;

const std::string kKey = "k3y.0123456789abcdef";
const std::string kOrigin = "https://" + std::string(settings::kWebAppHost);

platform::SchemeRequest session_get_request() {
  platform::SchemeRequest r;
  r.method = "POST";
  r.url = "ipc://localhost/session_get";
  r.headers.items = {{"Content-Type", "application/json"},
                     {"Ombrel-Key", kKey},
                     {"Origin", kOrigin},
                     {"Ombrel-Resolve", "3141592653"},
                     {"Ombrel-Reject", "2718281828"}};
  std::string body = "{}";
  r.body.assign(body.begin(), body.end());
  return r;
}

// Times `request` through the bridge; every reply must have `outcome`.
void time_calls(benchmark::State& state, runtime::Bridge& bridge,
                const platform::SchemeRequest& request, std::string_view outcome) {
  for (auto _ : state) {
    platform::SchemeResponse response;
    bridge.handle_ipc({}, request,
                      [&response](platform::SchemeResponse r) { response = std::move(r); });
    benchmark::DoNotOptimize(response.body.data());
    if (response.headers.get("Ombrel-Outcome") != outcome)
      state.SkipWithError("the call did not have the outcome it should");
  }
}

void BM_SessionGetRoundTrip(benchmark::State& state) {
  // The program's real gate; the main-thread queue runs tasks at once.
  config::CommandGate gate(config::grant_table(config::main_capability()), {});
  platform::fake::RelayLoop loop(platform::fake::RelayLoop::at_once());
  platform::fake::RelayView view;
  runtime::Bridge bridge(kKey, runtime::make_gate_check(gate), loop);
  bridge.attach_webview({}, view);
  // The real command over the in-memory credential store, holding a typical token.
  auto store = std::make_shared<platform::FakeCredentialStore>();
  runtime::CommandCall set;
  set.payload = runtime::Json{{"token", std::string(600, 't')}};
  app::session_set(store)(set, [&state](runtime::CommandReply r) {
    if (!r.ok) state.SkipWithError("session_set failed");
  });
  bridge.set_app_commands({{"session_get", app::session_get(store)}});
  time_calls(state, bridge, session_get_request(), "ok");
}
BENCHMARK(BM_SessionGetRoundTrip);

// A command the gate refuses: the bridge's own cost, with no command behind it.
void BM_RefusedCall(benchmark::State& state) {
  config::CommandGate gate(config::grant_table(config::main_capability()), {});
  platform::fake::RelayLoop loop(platform::fake::RelayLoop::at_once());
  platform::fake::RelayView view;
  runtime::Bridge bridge(kKey, runtime::make_gate_check(gate), loop);
  bridge.attach_webview({}, view);
  auto request = session_get_request();
  request.url = "ipc://localhost/bench_refused";
  time_calls(state, bridge, request, "error");
}
BENCHMARK(BM_RefusedCall);

}  // namespace
