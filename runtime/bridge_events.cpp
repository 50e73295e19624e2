// The bridge's events: listeners, emission from commands and from the host.
#include "runtime/bridge_state.h"

namespace ombrel::runtime {

namespace {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

constexpr ArgList kListenArgs{"event", "target", "handler"};
constexpr ArgList kUnlistenArgs{"event", "eventId"};
constexpr ArgList kEmitArgs{"event", "payload"};
constexpr ArgList kEmitToArgs{"target", "event", "payload"};

std::expected<TargetFilter, std::string> read_target(const Json& target) {
  if (target.is_null()) return TargetFilter{};
  if (target.is_string()) return TargetFilter{false, target.get<std::string>()};
  if (!target.is_object()) return std::unexpected("target must be a label or an object");
  auto kind = target.find("kind");
  if (kind != target.end() && kind->is_string() && kind->get<std::string>() == "Any")
    return TargetFilter{};
  auto label = target.find("label");
  if (label == target.end() || !label->is_string())
    return std::unexpected("target needs kind \"Any\" or a string label");
  return TargetFilter{false, label->get<std::string>()};
}

}  // namespace

void BridgeState::deliver_event(const std::optional<std::string>& target, const std::string& event,
                                const Json& payload) {
  for (const Listener& l : listeners) {
    if (l.event != event) continue;
    const View* v = view(l.webview);
    if (!v) continue;
    if (target) {
      bool reached = l.filter.any
                         ? (v->ref.webview_label == *target || v->ref.window_label == *target)
                         : l.filter.label == *target;
      if (!reached) continue;
    }
    Json value = {{"event", event}, {"id", l.id}, {"payload", payload}};
    if (l.address.empty()) continue;
    v->eval(for_page(
        l.address,
        settle_script(l.handler, value.dump(-1, ' ', false, Json::error_handler_t::replace))));
  }
}

void BridgeState::add_event_commands() {
  std::weak_ptr<BridgeState> weak = weak_from_this();

  CommandTable event;
  event["listen"] = declare(kListenArgs, [weak](const CommandCall& call, Responder respond) {
    auto self = weak.lock();
    if (!self) return;
    auto name = arg<std::string>(call, "listen", kListenArgs["event"]);
    if (!name) return respond(CommandReply::error(name.error()));
    if (!valid_event_name(*name))
      return respond(CommandReply::error(
          "invalid args `event` for command `listen`: an event name holds only letters, digits "
          "and '-', '/', ':', '_'"));
    auto handler = arg<std::uint32_t>(call, "listen", kListenArgs["handler"]);
    if (!handler) return respond(CommandReply::error(handler.error()));
    TargetFilter filter;
    constexpr ArgKey kTarget = kListenArgs["target"];
    if (const Json& p = std::get<Json>(call.payload); p.contains(kTarget.name())) {
      auto read = read_target(p[std::string(kTarget.name())]);
      if (!read)
        return respond(
            CommandReply::error("invalid args `target` for command `listen`: " + read.error()));
      filter = *read;
    }
    std::uint32_t id = self->next_event_id++;
    self->listeners.push_back(
        {id, *name, filter, *handler, call.webview_label, page_address(call.origin)});
    respond(CommandReply::json(id));
  });
  event["unlisten"] = declare(kUnlistenArgs, [weak](const CommandCall& call, Responder respond) {
    auto self = weak.lock();
    if (!self) return;
    auto name = arg<std::string>(call, "unlisten", kUnlistenArgs["event"]);
    if (!name) return respond(CommandReply::error(name.error()));
    auto id = arg<std::uint32_t>(call, "unlisten", kUnlistenArgs["eventId"]);
    if (!id) return respond(CommandReply::error(id.error()));
    std::erase_if(self->listeners, [&](const Listener& l) {
      return l.id == *id && l.event == *name && l.webview == call.webview_label;
    });
    respond(CommandReply::null());
  });
  auto emit_command = [weak](bool targeted) {
    return [weak, targeted](const CommandCall& call, Responder respond) {
      auto self = weak.lock();
      if (!self) return;
      std::string_view command = targeted ? "emit_to" : "emit";
      auto name = arg<std::string>(call, command, kEmitToArgs["event"]);
      if (!name) return respond(CommandReply::error(name.error()));
      if (!valid_event_name(*name))
        return respond(CommandReply::error("invalid args `event` for command `" +
                                           std::string(command) + "`: invalid event name"));
      const Json& p = std::get<Json>(call.payload);
      constexpr ArgKey kPayload = kEmitToArgs["payload"];
      Json payload = p.contains(kPayload.name()) ? p[std::string(kPayload.name())] : Json();
      std::optional<std::string> target;
      if (targeted) {
        auto t = arg<Json>(call, command, kEmitToArgs["target"]);
        if (!t) return respond(CommandReply::error(t.error()));
        auto read = read_target(*t);
        if (!read)
          return respond(
              CommandReply::error("invalid args `target` for command `emit_to`: " + read.error()));
        if (!read->any) target = read->label;
      }
      self->deliver_event(target, *name, payload);
      respond(CommandReply::null());
    };
  };
  event["emit"] = declare(kEmitArgs, emit_command(false));
  event["emit_to"] = declare(kEmitToArgs, emit_command(true));
  services["event"] = std::move(event);
}

void Bridge::emit(std::string_view event, const Json& payload) {
  std::weak_ptr<BridgeState> weak = state_;
  state_->post([weak, event = std::string(event), payload] {
    if (auto s = weak.lock()) s->deliver_event(std::nullopt, event, payload);
  });
}

void Bridge::emit_to(std::string_view target_label, std::string_view event, const Json& payload) {
  std::weak_ptr<BridgeState> weak = state_;
  state_->post([weak, target = std::string(target_label), event = std::string(event), payload] {
    if (auto s = weak.lock()) s->deliver_event(target, event, payload);
  });
}

}  // namespace ombrel::runtime
