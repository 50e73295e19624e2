// The bridge's events: listeners, emission from commands and from the host.
#include "runtime/bridge_state.h"

namespace ombrel::runtime {

namespace {

bool valid_event_name(std::string_view name) {
  // Setting bit 0x20 folds upper case onto lower, so one range test covers both. The neighbours
  // stay out: '@' becomes 0x60, just below 'a', and '[' becomes 0x7b, just above 'z'. Bytes of
  // non-ASCII letters keep their top bit and fail too.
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

// Null and {"kind":"Any"} select everything, while "main" and {"kind":"Window","label":"main"}
// both give the label "main". Any other kind is ignored in favour of the label, and the match on
// "Any" is case-sensitive.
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
  platform::main_thread_only("Bridge: event delivery");
  // The loop iterates over `listeners` directly, so nothing it calls may add or remove one.
  for (const Listener& l : listeners) {
    if (l.event != event) continue;
    const View* v = view(l.webview);
    if (!v) continue;
    // Without a target, every listener of this event is reached, even one that filters on a label.
    if (target) {
      // With target "main", an unfiltered listener hears it if its own web view or window is
      // called "main". A filtered one hears it if its filter says "main", whichever web view it
      // sits in.
      bool reached = l.filter.any
                         ? (v->ref.webview_label == *target || v->ref.window_label == *target)
                         : l.filter.label == *target;
      if (!reached) continue;
    }
    Json value = {{"event", event}, {"id", l.id}, {"payload", payload}};
    if (l.address.empty()) continue;
    // The replace handler turns invalid UTF-8 in the payload into replacement characters; the
    // default one would throw and end the loop before the remaining listeners.
    v->view->evaluate(for_page(
        l.address,
        settle_script(l.handler, value.dump(-1, ' ', false, Json::error_handler_t::replace))));
  }
}

void BridgeState::add_event_commands() {
  // The state owns these handlers through `services`, so capturing a shared_ptr to it would form a
  // cycle and the state would never be freed.
  std::weak_ptr<BridgeState> weak = weak_from_this();

  CommandTable event;
  event["listen"] = declare(
      "listen", kListenArgs, [weak](const Args& args, const CommandCall& call, Responder respond) {
        auto self = weak.lock();
        if (!self) return;
        auto name = args.get<std::string>(kListenArgs["event"]);
        if (!name) return respond(CommandReply::error(name.error()));
        if (!valid_event_name(*name))
          return respond(CommandReply::error(
              args.error(kListenArgs["event"],
                         "an event name holds only letters, digits and '-', '/', ':', '_'")));
        auto handler = args.get<Id>(kListenArgs["handler"]);
        if (!handler) return respond(CommandReply::error(handler.error()));
        // Absent or null: every emission.
        auto target = args.get<std::optional<Json>>(kListenArgs["target"]);
        if (!target) return respond(CommandReply::error(target.error()));
        TargetFilter filter;
        // Two levels are unwrapped here: a failed read has already returned, and an empty inner
        // value leaves the filter at its default, which hears everything.
        if (*target) {
          auto read = read_target(**target);
          if (!read)
            return respond(CommandReply::error(args.error(kListenArgs["target"], read.error())));
          filter = *read;
        }
        // All web views draw from this one counter. Repeated calls are not merged: listening twice
        // with the same handler gives two ids and two deliveries per event.
        std::uint32_t id = self->next_event_id++;
        self->listeners.push_back(
            {id, *name, filter, *handler, call.webview_label, page_address(call.origin)});
        respond(CommandReply::json(id));
      });
  event["unlisten"] =
      declare("unlisten", kUnlistenArgs,
              [weak](const Args& args, const CommandCall& call, Responder respond) {
                auto self = weak.lock();
                if (!self) return;
                auto name = args.get<std::string>(kUnlistenArgs["event"]);
                if (!name) return respond(CommandReply::error(name.error()));
                auto id = args.get<Id>(kUnlistenArgs["eventId"]);
                if (!id) return respond(CommandReply::error(id.error()));
                // Id, event name and web view must all match, so a page cannot remove another web
                // view's listener by guessing its id. When nothing matches, the call still
                // succeeds.
                std::erase_if(self->listeners, [&](const Listener& l) {
                  return l.id == id->value && l.event == *name && l.webview == call.webview_label;
                });
                respond(CommandReply::null());
              });
  // emit and emit_to read the same keys, emit_to a target besides.
  auto emit_command = [weak](bool targeted) {
    return [weak, targeted](const Args& args, const CommandCall&, Responder respond) {
      auto self = weak.lock();
      if (!self) return;
      auto name = args.get<std::string>(kEmitToArgs["event"]);
      if (!name) return respond(CommandReply::error(name.error()));
      if (!valid_event_name(*name))
        return respond(CommandReply::error(args.error(kEmitToArgs["event"], "invalid event name")));
      // Absent or null: a null payload.
      auto payload = args.get<std::optional<Json>>(kEmitToArgs["payload"]);
      if (!payload) return respond(CommandReply::error(payload.error()));
      std::optional<std::string> target;
      if (targeted) {
        auto t = args.get<Json>(kEmitToArgs["target"]);
        if (!t) return respond(CommandReply::error(t.error()));
        auto read = read_target(*t);
        if (!read)
          return respond(CommandReply::error(args.error(kEmitToArgs["target"], read.error())));
        // A target of kind "Any" leaves `target` empty, which makes emit_to behave like emit.
        if (!read->any) target = read->label;
      }
      // Delivers within the call instead of queueing, so the scripts for listeners are handed over
      // before the caller is answered.
      self->deliver_event(target, *name, payload->value_or(Json()));
      respond(CommandReply::null());
    };
  };
  event["emit"] = declare("emit", kEmitArgs, emit_command(false));
  event["emit_to"] = declare("emit_to", kEmitToArgs, emit_command(true));
  services["event"] = std::move(event);
}

void Bridge::emit(std::string_view event, const Json& payload) {
  std::weak_ptr<BridgeState> weak = state_;
  // The task owns copies because the caller's view and reference may be gone when it runs. The
  // name is not checked here; since listen admits only valid names, an emission under any other
  // name reaches nobody.
  state_->post_task([weak, event = std::string(event), payload] {
    if (auto s = weak.lock()) s->deliver_event(std::nullopt, event, payload);
  });
}

void Bridge::emit_to(std::string_view target_label, std::string_view event, const Json& payload) {
  std::weak_ptr<BridgeState> weak = state_;
  // The target is always a plain label here, so "Any" has no special meaning. Queued like emit, it
  // keeps its place behind whatever was handed over earlier.
  state_->post_task(
      [weak, target = std::string(target_label), event = std::string(event), payload] {
        if (auto s = weak.lock()) s->deliver_event(target, event, payload);
      });
}

}  // namespace ombrel::runtime
