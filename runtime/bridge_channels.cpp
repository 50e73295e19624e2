// The bridge's channels: numbered messages to the page, inline or kept for the page to fetch.
#include "runtime/bridge_state.h"

namespace ombrel::runtime {

void BridgeState::send_channel(const std::string& webview, std::uint64_t page,
                               const std::string& address, std::uint32_t channel,
                               std::uint32_t index, Body body) {
  platform::main_thread_only("Bridge: a channel message");
  const View* v = view(webview);
  if (!v || v->page != page) return;
  if (channel_inline(body))
    return eval_for(webview, page, address, channel_inline_script(channel, index, body));
  std::uint32_t data_id;
  {
    std::lock_guard lock(channel_mutex);
    do {
      data_id = next_data_id++;
    } while (data_id == 0 || cache.contains(data_id));
    cache.emplace(data_id, Cached{webview, std::move(body)});
  }
  eval_for(webview, page, address, channel_fetch_script(channel, index, data_id));
}

void BridgeState::add_channel_commands() {
  std::weak_ptr<BridgeState> weak = weak_from_this();

  CommandTable channel;
  channel["take"] = [weak](const CommandCall& call, Responder respond) {
    auto self = weak.lock();
    if (!self) return;
    auto header = call.headers.get(kChannelHeader);
    if (!header) return respond(CommandReply::error("missing channel id header"));
    auto id = parse_u32(*header, false);
    std::optional<Body> body;
    if (id) {
      std::lock_guard lock(self->channel_mutex);
      auto it = self->cache.find(*id);
      if (it != self->cache.end() && it->second.webview == call.webview_label) {
        body = std::move(it->second.body);
        self->cache.erase(it);
      }
    }
    if (!body) return respond(CommandReply::error("data not found"));
    respond(CommandReply{true, std::move(*body)});
  };
  services["__channel"] = std::move(channel);
}

std::expected<std::uint32_t, std::string> parse_channel_ref(std::string_view text) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (text.size() < prefix.size() || !text.starts_with(prefix))
    return std::unexpected("invalid channel string");
  auto id = parse_u32(text.substr(prefix.size()), true);
  if (!id) return std::unexpected("invalid channel ID");
  return *id;
}

Channel::Channel(std::weak_ptr<BridgeState> state, const CommandCall& call, std::uint32_t id)
    : state_(std::move(state)),
      webview_(call.webview_label),
      page_(call.page),
      address_(page_address(call.origin)),
      id_(id) {}

void Channel::send(const Json& message) const {
  send_body(message.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void Channel::send(Bytes message) const { send_body(std::move(message)); }

void Channel::send_json_text(std::string json_text) const { send_body(std::move(json_text)); }

void Channel::send_body(std::variant<std::string, Bytes> body) const {
  auto state = state_.lock();
  if (!state) return;
  std::uint32_t index = counter_->next.fetch_add(1);
  std::weak_ptr<BridgeState> weak = state_;
  state->post([weak, webview = webview_, page = page_, address = address_, id = id_, index,
               body = std::move(body)]() mutable {
    if (auto s = weak.lock()) s->send_channel(webview, page, address, id, index, std::move(body));
  });
}

std::expected<Channel, std::string> Bridge::channel(const CommandCall& call,
                                                    std::string_view channel_text) const {
  auto id = parse_channel_ref(channel_text);
  if (!id) return std::unexpected(id.error());
  Channel channel(state_, call, *id);
  std::lock_guard lock(state_->channel_mutex);
  auto& counter = state_->counters[{call.webview_label, *id}];
  if (!counter) counter = std::make_shared<Channel::Counter>();
  channel.counter_ = counter;
  return channel;
}

}  // namespace ombrel::runtime
