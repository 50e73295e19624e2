// Feeds arbitrary posted messages through the bridge. Messages that parse are also resent
// with the right key so that the event, resource and channel commands see their payloads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/bridge.h"
#include "runtime/wire.h"
#include "tests/fuzz/fuzz_bridge.h"

using namespace ombrel;

namespace {

using fuzz::kKey;

runtime::Bridge& bridge() {
  static runtime::Bridge* b = [] {
    auto* b = fuzz::make_bridge();
    b->set_app_commands({{"stream", [b](const runtime::CommandCall& call, runtime::Responder r) {
                            const auto& p = std::get<runtime::Json>(call.payload);
                            auto it = p.is_object() ? p.find("onEvent") : p.end();
                            if (it == p.end() || !it->is_string())
                              return r(runtime::CommandReply::error("no channel"));
                            auto channel = b->channel(call, it->get<std::string>());
                            if (!channel) return r(runtime::CommandReply::error(channel.error()));
                            channel->send(p);
                            r(runtime::CommandReply::json(p));
                          }}});
    return b;
  }();
  return *b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bridge().handle_message({}, "https://app.example/", text);
  auto call = runtime::parse_posted_message(text);
  if (!call) return 0;
  runtime::Json m = {{"cmd", call->command},
                     {"callback", call->callback},
                     {"error", call->error},
                     {"payload", call->payload},
                     {"key", kKey}};
  bridge().handle_message({}, "https://app.example/",
                          m.dump(-1, ' ', false, runtime::Json::error_handler_t::replace));
  bridge().emit("e", call->payload);
  // Listeners and unfetched channel data live as long as the page: start each input afresh.
  bridge().reset_page("main");
  return 0;
}
