// Feeds arbitrary ipc requests through the bridge: parse, checks, dispatch and the answer.
// Input: NUL-separated fields — method, path, Content-Type, key, Origin, callback id,
// error id, body; a missing field leaves its header out.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/bridge.h"
#include "runtime/wire.h"
#include "tests/fuzz/fuzz_bridge.h"

using namespace ombrel;

namespace {

using fuzz::kKey;

runtime::Bridge& bridge() {
  static runtime::Bridge* b = [] {
    auto* b = fuzz::make_bridge();
    b->set_app_commands(
        {{"echo", [](const runtime::CommandCall& call, runtime::Responder r) {
            if (auto* j = std::get_if<runtime::Json>(&call.payload))
              r(runtime::CommandReply::json(*j));
            else
              r(runtime::CommandReply::bytes(std::get<runtime::Bytes>(call.payload)));
          }}});
    return b;
  }();
  return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> fields;
  while (fields.size() < 7) {
    auto end = input.find('\0');
    if (end == std::string_view::npos) break;
    fields.push_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  if (fields.size() < 2) return 0;
  platform::SchemeRequest request;
  request.method = fields[0];
  request.url = "ipc://localhost/" + std::string(fields[1]);
  const char* names[] = {"Content-Type", "Ombrel-Key", "Origin", "Ombrel-Resolve", "Ombrel-Reject"};
  for (std::size_t i = 2; i < fields.size(); ++i)
    request.headers.items.emplace_back(names[i - 2], std::string(fields[i]));
  // Most inputs should reach dispatch: give them the key when they leave it out.
  if (fields.size() <= 3) request.headers.set("Ombrel-Key", kKey);
  request.body.assign(input.begin(), input.end());

  (void)runtime::parse_ipc_post(request);
  bridge().handle_ipc({}, request, [](platform::SchemeResponse) {});
  // Listeners and unfetched channel data live as long as the page: start each input afresh.
  bridge().reset_page("main");
  return 0;
}
