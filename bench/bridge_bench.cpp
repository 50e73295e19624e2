// One session_get call over the ipc scheme: parse, key check, gate, dispatch, reply.
#include <benchmark/benchmark.h>

#include "platform/fake/credential_store.h"
#include "runtime/bridge.h"
#include "src/lib/commands.h"

namespace {

using namespace ombrel;

// Given to the bridge and sent in the Ombrel-Key header alike, so the two always agree.
const std::string kKey = "k3y.0123456789abcdef";

platform::SchemeRequest session_get_request() {
  platform::SchemeRequest r;
  r.method = "POST";
  r.url = "ipc://localhost/session_get";
  r.headers.items = {{"Content-Type", "application/json"},
                     {"Ombrel-Key", kKey},
                     {"Origin", "https://app.example"},
                     {"Ombrel-Resolve", "3141592653"},
                     {"Ombrel-Reject", "2718281828"}};
  std::string body = "{}";
  r.body.assign(body.begin(), body.end());
  return r;
}

void BM_SessionGetRoundTrip(benchmark::State& state) {
  // The main-thread queue runs tasks at once; the gate admits the one command it knows.
  runtime::Bridge bridge(
      kKey,
      [](const runtime::CommandCall& call) -> std::expected<void, std::string> {
        // Both the command and the window label have to match; anything else is answered with an
        // error text.
        if (call.command == "session_get" && call.window_label == "main") return {};
        return std::unexpected("Command " + call.command + " not allowed by ACL");
      },
      [](std::function<void()> task) { task(); });
  bridge.attach_webview({}, [](std::string) {});
  // The handler below captures this string by reference, so it has to outlive the calls made in
  // the loop.
  const std::string token(64, 't');
  bridge.set_app_commands(
      {{"session_get", [&token](const runtime::CommandCall&, runtime::Responder respond) {
          respond(runtime::CommandReply::json(token));
        }}});
  // Built once, so assembling the headers and body is not part of the measured time.
  const auto request = session_get_request();
  for (auto _ : state) {
    platform::SchemeResponse response;
    // The callback writes to a local of this iteration, which works because the queue above runs
    // its tasks inline; with a deferred queue the reply could arrive after the local is gone.
    bridge.handle_ipc({}, "https://app.example/chats", request,
                      [&response](platform::SchemeResponse r) { response = std::move(r); });
    benchmark::DoNotOptimize(response.body.data());
    // Without this check a quick refusal would be reported as a fast round trip.
    if (response.status != 200) state.SkipWithError("call failed");
  }
}
BENCHMARK(BM_SessionGetRoundTrip);

}  // namespace
