/*
 * Carries command calls from web pages to C++ handlers, and carries replies, events and channel
 * messages back. A call enters through `handle_ipc` or `handle_message`, is parsed and has its key
 * compared; then `run` applies the gate, finds the handler and gives it a responder that works
 * once. Replies and channel messages may start on worker threads and go through `post` to the main
 * thread, where views and listeners are used. A view's page generation lets results meant for an
 * earlier page be dropped. Closures hold the shared BridgeState weakly, so they do nothing once it
 * is gone.
 */
#include "runtime/bridge.h"

#include "runtime/args.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <type_traits>
#include <vector>

#include "runtime/args.h"
#include "runtime/wire.h"

namespace ombrel::runtime {

namespace {

using Body = std::variant<std::string, Bytes>;
// Runs on the main thread with a command's reply.
using Deliver = std::function<void(CommandReply)>;

// Goes through all bytes instead of stopping at the first difference, so the time taken does not
// show how much of a key was right. Only a difference in length returns early.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A page-chosen name made safe for one diagnostic line.
std::string printable(std::string_view s) {
  std::string out;
  // Works on bytes: a control character, or each byte of a non-ASCII character, becomes one "?",
  // which also keeps line breaks out of the log.
  for (unsigned char c : s.substr(0, 100)) out += c >= 0x20 && c < 0x7f ? char(c) : '?';
  if (s.size() > 100) out += "...";
  return out;
}

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    // `c | 0x20` folds upper case onto lower case: 'A' (0x41) becomes 'a' (0x61). The neighbours
    // stay outside the range, since '@' becomes 0x60 and '[' becomes 0x7b. Bytes from 0x80 up are
    // refused.
    bool ok = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' ||
              c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reads argument `key` of `command` from a JSON object payload.
template <class T>
std::expected<T, std::string> arg(const CommandCall& call, std::string_view command, ArgKey key) {
  // The wording matches `Args::error` and `Args::find`, so a page sees the same text whichever
  // reader a command uses.
  std::string prefix =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  const Json* payload = std::get_if<Json>(&call.payload);
  if (!payload)
    return std::unexpected(prefix + "command " + std::string(command) +
                           " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  // `find` is called only on an object; any other Json is reported as missing the key. A key that
  // is present but null is not missing and goes on to the conversion below.
  auto it = payload->is_object() ? payload->find(key.name()) : payload->end();
  if (!payload->is_object() || it == payload->end())
    return std::unexpected(prefix + "command " + std::string(command) + " missing required key " +
                           std::string(key));
  if constexpr (std::is_same_v<T, std::uint32_t>) {
    // Ids are whole numbers in range: no rounding of fractions, no wrapping of negatives.
    if (!it->is_number_unsigned() || it->template get<std::uint64_t>() > 0xffffffffu)
      return std::unexpected(prefix + "expected a 32-bit unsigned integer");
    return static_cast<std::uint32_t>(it->template get<std::uint64_t>());
  } else {
    // `get` throws when the value has another type. Catching it here puts the key and command in
    // front of the reason, which the catch in `run` could not do.
    try {
      return it->template get<T>();
    } catch (const Json::exception& e) {
      return std::unexpected(prefix + e.what());
    }
  }
}

constexpr ArgList kListenArgs{"event", "target", "handler"};
constexpr ArgList kUnlistenArgs{"event", "eventId"};
constexpr ArgList kEmitArgs{"event", "payload"};
constexpr ArgList kEmitToArgs{"target", "event", "payload"};
constexpr ArgList kCloseArgs{"rid"};

// Which emissions a listener hears: every one, or untargeted ones and those aimed at a label.
struct TargetFilter {
  bool any = true;
  std::string label;
};

// Null and an object of kind "Any" give the default filter. A string, or an object such as
// {"kind": "Window", "label": "main"}, gives the label "main"; the kind itself is not kept.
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

// The index of the next message. It is shared by the Channel objects made for the same web view
// and channel id, so their messages form one sequence.
struct Channel::Counter {
  std::atomic<std::uint32_t> next{0};
};

// The state behind Bridge, held by a shared_ptr so that posted closures and channels can keep weak
// references to it. Fields marked main thread only have no lock; the channel maps are guarded by
// `channel_mutex`.
struct BridgeState : std::enable_shared_from_this<BridgeState> {
  // One attached web view. `resources` is shared so that a caller holding the table can go on
  // using it after the view is detached.
  struct View {
    WebViewRef ref;
    EvalScript eval;
    std::shared_ptr<ResourceTable> resources;
    std::uint64_t page = 0;  // generation of the page it shows; a new page counts up
  };
  struct Listener {
    std::uint32_t id;
    std::string event;
    TargetFilter filter;
    std::uint32_t handler;
    std::string webview;
    std::string address;  // of the page that listens
  };
  // A message body too large to send inside a script, kept until the page fetches it. `webview`
  // names the one view that may take it.
  struct Cached {
    std::string webview;
    Body body;
  };

  std::string key;
  GateCheck gate;
  PostToMain post;
  DiagnosticSink diagnostics;
  CommandTable app;
  std::map<std::string, CommandTable, std::less<>> services;
  std::map<std::string, View, std::less<>> views;  // main thread only
  std::vector<Listener> listeners;                 // main thread only
  std::uint32_t next_event_id = 1;

  // Channels are used from worker threads.
  std::mutex channel_mutex;
  // Keyed by web view label and channel id, because two views may use the same id for different
  // channels.
  std::map<std::pair<std::string, std::uint32_t>, std::shared_ptr<Channel::Counter>> counters;
  std::map<std::uint32_t, Cached> cache;
  std::uint32_t next_data_id = 1;

  // Forged calls are diagnosed at most once a second, so a page cannot flood the log.
  std::chrono::steady_clock::time_point last_forged{};
  // Zero until the first report, then 1 for the reported call plus one for each call held back
  // after it.
  std::uint64_t forged_unreported = 0;

  void diagnose(std::string_view line) const {
    if (diagnostics)
      diagnostics(line);
    else
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }

  void diagnose_forged(std::string_view command) {
    const auto now = std::chrono::steady_clock::now();
    // The test for zero lets the first report through whatever the clock reads. After a report,
    // four more calls within the second raise the count to 5; the next call after that second
    // prints "and 4 more" and sets it back to 1.
    if (forged_unreported > 0 && now - last_forged < std::chrono::seconds(1)) {
      ++forged_unreported;
      return;
    }
    std::string line =
        "ombrel: ignored a call of " + printable(command) + " that carried a wrong invocation key";
    if (forged_unreported > 1)
      line += " (and " + std::to_string(forged_unreported - 1) + " more since the last report)";
    diagnose(line);
    last_forged = now;
    forged_unreported = 1;
  }

  const View* view(std::string_view label) const {
    auto it = views.find(label);
    return it == views.end() ? nullptr : &it->second;
  }

  // Runs `script` in the page of generation `page` at `address`, if that page is still there.
  void eval_for(std::string_view label, std::uint64_t page, std::string_view address,
                std::string_view script) const {
    // The label alone is not enough, since the view may have moved on to another page while the
    // script was on its way. Without an address there is nothing to bind the script to, so it is
    // not run.
    const View* v = view(label);
    if (!v || v->page != page || address.empty()) return;
    v->eval(for_page(address, script));
  }

  // The Responder a command gets: the first reply is carried to the main thread.
  Responder responder(Deliver deliver) {
    // Shared by all copies of the responder, so the first reply wins on whichever thread it comes.
    // `run` relies on this when it answers for a handler that replied and then threw.
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<BridgeState> weak = weak_from_this();
    // `post` is copied into the closure, so a worker can reply without reading the state. The weak
    // reference is locked only in the posted step, and a reply that arrives after the state is
    // gone is dropped.
    return [weak, post = post, deliver = std::move(deliver), done](CommandReply reply) {
      if (done->exchange(true)) return;
      post([weak, deliver, reply = std::move(reply)]() mutable {
        if (weak.lock()) deliver(std::move(reply));
      });
    };
  }

  // The checks and dispatch every call with a valid key goes through.
  void run(const CommandCall& call, Deliver deliver) {
    Responder respond = responder(std::move(deliver));
    // The channel fetch command skips the gate; any other command must be admitted before its name
    // is even looked up.
    if (call.command != kChannelFetchCommand) {
      if (auto admitted = gate(call); !admitted)
        return respond(CommandReply::error(admitted.error()));
    }
    const CommandHandler* handler = nullptr;
    std::string_view name = call.command;
    // "plugin:event|listen" is split into the service "event" and the command "listen" at the
    // first '|'. A name with the prefix but no '|' is looked up among the app's commands.
    if (name.starts_with("plugin:") && name.find('|') != std::string_view::npos) {
      name.remove_prefix(7);
      std::string_view service = name.substr(0, name.find('|'));
      std::string_view command = name.substr(service.size() + 1);
      auto table = services.find(service);
      if (table == services.end())
        return respond(CommandReply::error("plugin " + std::string(service) + " not found"));
      auto it = table->second.find(command);
      if (it == table->second.end())
        return respond(CommandReply::error("Command " + std::string(command) + " not found"));
      handler = &it->second;
    } else {
      auto it = app.find(name);
      if (it == app.end())
        return respond(CommandReply::error("Command " + call.command + " not found"));
      handler = &it->second;
    }
    // The handler gets a copy of `respond`, so the original can still answer after a throw.
    // Entries not wrapped in `guarded`, such as the built-in ones, depend on this.
    try {
      (*handler)(call, respond);
    } catch (const std::exception& e) {
      respond(CommandReply::error(e.what()));
    } catch (...) {
      respond(CommandReply::error("command failed"));
    }
  }

  void deliver_event(const std::optional<std::string>& target, const std::string& event,
                     const Json& payload) {
    for (const Listener& l : listeners) {
      if (l.event != event) continue;
      const View* v = view(l.webview);
      if (!v) continue;
      if (target) {
        // An untargeted event skips this test. For target "main", an `any` listener is reached
        // when its own view or window is called "main"; a listener with a label is reached when
        // that label is "main", whichever view it lives in.
        bool reached = l.filter.any
                           ? (v->ref.webview_label == *target || v->ref.window_label == *target)
                           : l.filter.label == *target;
        if (!reached) continue;
      }
      Json value = {{"event", event}, {"id", l.id}, {"payload", payload}};
      if (l.address.empty()) continue;
      // Invalid UTF-8 is replaced when dumping, since the default handling would throw and keep
      // the remaining listeners from getting the event.
      v->eval(for_page(
          l.address,
          settle_script(l.handler, value.dump(-1, ' ', false, Json::error_handler_t::replace))));
    }
  }

  void send_channel(const std::string& webview, std::uint64_t page, const std::string& address,
                    std::uint32_t channel, std::uint32_t index, Body body) {
    const View* v = view(webview);
    if (!v || v->page != page) return;
    // A small body travels inside the script. A larger one is cached, and the script carries only
    // the id with which the page fetches it. The index goes along in both forms.
    if (channel_inline(body))
      return eval_for(webview, page, address, channel_inline_script(channel, index, body));
    std::uint32_t data_id;
    {
      std::lock_guard lock(channel_mutex);
      // After the counter wraps, ids still waiting in the cache are skipped, and so is 0. The lock
      // is released before the script runs.
      do {
        data_id = next_data_id++;
      } while (data_id == 0 || cache.contains(data_id));
      cache.emplace(data_id, Cached{webview, std::move(body)});
    }
    eval_for(webview, page, address, channel_fetch_script(channel, index, data_id));
  }

  // Forgets what belonged to the page a view was showing. Without this, a new page's channel with
  // a reused id would go on from the old index, and bodies nobody will fetch would stay cached.
  // The view's resource table is not touched.
  void drop_page_state(std::string_view webview) {
    std::erase_if(listeners, [&](const Listener& l) { return l.webview == webview; });
    std::lock_guard lock(channel_mutex);
    std::erase_if(counters, [&](const auto& kv) { return kv.first.first == webview; });
    std::erase_if(cache, [&](const auto& kv) { return kv.second.webview == webview; });
  }

  void add_builtin_services();
};

void BridgeState::add_builtin_services() {
  // The handlers are stored inside this state, so a strong reference in them would form a cycle
  // and the state would never be freed.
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
    // `std::get` cannot throw here: the earlier `arg` calls succeeded, so the payload is a Json
    // object. The target is optional, and without it the listener keeps the `any` filter.
    if (const Json& p = std::get<Json>(call.payload); p.contains(kTarget.name())) {
      auto read = read_target(p[std::string(kTarget.name())]);
      if (!read)
        return respond(
            CommandReply::error("invalid args `target` for command `listen`: " + read.error()));
      filter = *read;
    }
    std::uint32_t id = self->next_event_id++;
    // The page's address is stored with the listener, so that later events are bound to the page
    // that asked for them.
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
    // The id, the event name and the calling view must all match, so one view cannot remove
    // another's listener. The reply is null even when nothing matched.
    std::erase_if(self->listeners, [&](const Listener& l) {
      return l.id == *id && l.event == *name && l.webview == call.webview_label;
    });
    respond(CommandReply::null());
  });
  // Makes the handler for both "emit" and "emit_to". Reading through `kEmitToArgs` works for both
  // because the event and payload keys have the same text in both lists; the target is read only
  // when `targeted` is set.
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
      // A missing payload is sent to the listeners as null.
      Json payload = p.contains(kPayload.name()) ? p[std::string(kPayload.name())] : Json();
      std::optional<std::string> target;
      if (targeted) {
        auto t = arg<Json>(call, command, kEmitToArgs["target"]);
        if (!t) return respond(CommandReply::error(t.error()));
        auto read = read_target(*t);
        if (!read)
          return respond(
              CommandReply::error("invalid args `target` for command `emit_to`: " + read.error()));
        // A target of kind "Any" leaves `target` empty, so "emit_to" then behaves like "emit".
        if (!read->any) target = read->label;
      }
      self->deliver_event(target, *name, payload);
      respond(CommandReply::null());
    };
  };
  event["emit"] = declare(kEmitArgs, emit_command(false));
  event["emit_to"] = declare(kEmitToArgs, emit_command(true));
  services["event"] = std::move(event);

  CommandTable resources;
  resources["close"] = declare(kCloseArgs, [weak](const CommandCall& call, Responder respond) {
    auto self = weak.lock();
    if (!self) return;
    auto rid = arg<std::uint32_t>(call, "close", kCloseArgs["rid"]);
    if (!rid) return respond(CommandReply::error(rid.error()));
    // Looks only in the calling view's own table, so a page cannot close another view's resource
    // by guessing its id.
    const View* v = self->view(call.webview_label);
    if (!v || !v->resources->close(*rid))
      return respond(CommandReply::error("resource id " + std::to_string(*rid) + " not found"));
    respond(CommandReply::null());
  });
  services["resources"] = std::move(resources);

  CommandTable channel;
  // Reads its id from a header rather than from arguments, so it is stored without `declare` and
  // `command_list` shows no keys for it.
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
      // The body is moved out and its entry erased under the lock, so it can be taken once.
      // Another view's id gets the same "data not found" as an unknown one.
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

// ResourceTable

std::uint32_t ResourceTable::add(std::shared_ptr<void> resource) {
  std::lock_guard lock(mutex_);
  std::uint32_t rid;
  // Never hands out 0, and after the counter wraps it skips ids that are still in use.
  do {
    rid = next_++;
  } while (rid == 0 || items_.contains(rid));
  items_.emplace(rid, std::move(resource));
  return rid;
}

// Returns a shared reference, so a resource in use outlives a `close` made meanwhile on another
// thread.
std::shared_ptr<void> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
  std::lock_guard lock(mutex_);
  return items_.erase(rid) > 0;
}

// Channels

std::expected<std::uint32_t, std::string> parse_channel_ref(std::string_view text) {
  constexpr std::string_view prefix = "__CHANNEL__:";
  if (text.size() < prefix.size() || !text.starts_with(prefix))
    return std::unexpected("invalid channel string");
  auto id = parse_u32(text.substr(prefix.size()), true);
  if (!id) return std::unexpected("invalid channel ID");
  return *id;
}

// Records the page generation and address at the time of the call, so messages sent after a page
// change are dropped. `Bridge::channel` must still set `counter_`, which `send_body` dereferences.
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
  // The index is taken on the sending thread before posting, so it reflects the order of the sends
  // even if the posted steps ran in another order. The first message gets 0.
  std::uint32_t index = counter_->next.fetch_add(1);
  std::weak_ptr<BridgeState> weak = state_;
  state->post([weak, webview = webview_, page = page_, address = address_, id = id_, index,
               body = std::move(body)]() mutable {
    if (auto s = weak.lock()) s->send_channel(webview, page, address, id, index, std::move(body));
  });
}

// Bridge

Bridge::Bridge(std::string key, GateCheck gate, PostToMain post)
    : state_(std::make_shared<BridgeState>()) {
  state_->key = std::move(key);
  state_->gate = std::move(gate);
  state_->post = std::move(post);
  // Has to run after the shared_ptr exists, because it calls `weak_from_this`.
  state_->add_builtin_services();
}

Bridge::~Bridge() = default;

void Bridge::set_diagnostics(DiagnosticSink sink) { state_->diagnostics = std::move(sink); }

void Bridge::set_app_commands(CommandTable commands) { state_->app = std::move(commands); }

void Bridge::add_service(std::string name, CommandTable commands) {
  // Replaces the whole table of a service with the same name, a built-in one included; the two are
  // not merged.
  state_->services[std::move(name)] = std::move(commands);
}

void Bridge::attach_webview(const WebViewRef& webview, EvalScript eval) {
  // A view attached under a label already in use starts without the former one's listeners,
  // channel counters and cached bodies, and with an empty resource table.
  state_->drop_page_state(webview.webview_label);
  state_->views[webview.webview_label] = {webview, std::move(eval),
                                          std::make_shared<ResourceTable>()};
}

void Bridge::detach_webview(std::string_view webview_label) {
  state_->drop_page_state(webview_label);
  if (auto it = state_->views.find(webview_label); it != state_->views.end())
    state_->views.erase(it);
}

void Bridge::reset_page(std::string_view webview_label) {
  state_->drop_page_state(webview_label);
  // Counting up makes replies and channel messages still on their way to the old page fail the
  // generation check. The view and its resources stay.
  if (auto it = state_->views.find(webview_label); it != state_->views.end()) ++it->second.page;
}

namespace {

// A parsed call from either transport, as the commands see it.
template <class Parsed>
CommandCall make_call(Parsed&& parsed, const WebViewRef& from, std::uint64_t page,
                      std::string origin, platform::Headers headers) {
  CommandCall call;
  call.command = std::move(parsed.command);
  call.callback = parsed.callback;
  call.error = parsed.error;
  call.key = std::move(parsed.key);
  call.origin = std::move(origin);
  call.payload = std::move(parsed.payload);
  call.headers = std::move(headers);
  call.window_label = from.window_label;
  call.webview_label = from.webview_label;
  call.page = page;
  return call;
}

}  // namespace

void Bridge::handle_ipc(const WebViewRef& from, const platform::SchemeRequest& request,
                        SchemeCompletion complete) {
  if (request.method == "OPTIONS") return complete(ipc_preflight());
  if (request.method != "POST") return complete(ipc_text(405, "only POST and OPTIONS are allowed"));
  // Checked before parsing, so an oversized body is not parsed. The flag covers a body that was
  // marked as too large before it got here.
  if (request.body_too_large || request.body.size() > kMaxIpcBodyBytes)
    return complete(ipc_text(413, kBodyTooLarge));
  const BridgeState::View* view = state_->view(from.webview_label);
  if (!view) return complete(ipc_text(500, "failed to acquire webview reference"));
  auto parsed = parse_ipc_post(request);
  if (!parsed) return complete(ipc_text(500, parsed.error()));
  if (!same_key(parsed->key, state_->key)) {
    // No answer: the page must not learn anything from a forged call. Dropping `complete`
    // releases the request.
    state_->diagnose_forged(parsed->command);
    return;
  }
  std::string origin = std::move(parsed->origin);
  CommandCall call =
      make_call(std::move(*parsed), from, view->page, std::move(origin), request.headers);
  // Commands get the page's headers, never the secret among them.
  std::erase_if(call.headers.items, [](const auto& header) {
    // Header names are compared without regard to case. The lengths must be equal first, because
    // `std::equal` does not check the end of the second range.
    return header.first.size() == kKeyHeader.size() &&
           std::equal(header.first.begin(), header.first.end(), kKeyHeader.begin(),
                      [](char a, char b) { return (a | 0x20) == (b | 0x20); });
  });
  std::weak_ptr<BridgeState> weak = state_;
  // The closure copies the label and page out of `call`, which is local and may be gone when a
  // worker replies.
  state_->run(call, [weak, webview = call.webview_label, page = call.page,
                     complete = std::move(complete)](CommandReply reply) {
    // An answer for a page that is gone is dropped with its request.
    auto s = weak.lock();
    const BridgeState::View* v = s ? s->view(webview) : nullptr;
    if (v && v->page == page) complete(ipc_answer(reply));
  });
}

void Bridge::handle_message(const WebViewRef& from, std::string_view sender_url,
                            std::string_view text) {
  const BridgeState::View* view = state_->view(from.webview_label);
  if (!view) return state_->diagnose("ombrel: ignored a bridge message from an unknown web view");
  auto parsed = parse_posted_message(text);
  if (!parsed)
    return state_->diagnose("ombrel: ignored a malformed bridge message: " + parsed.error());
  if (!same_key(parsed->key, state_->key)) return state_->diagnose_forged(parsed->command);
  platform::Headers headers = std::move(parsed->headers);
  CommandCall call =
      make_call(std::move(*parsed), from, view->page, std::string(sender_url), std::move(headers));
  std::weak_ptr<BridgeState> weak = state_;
  // This transport has no request to complete, so the reply is run as a script that settles the
  // page's `callback` or `error` id, depending on `reply.ok`.
  state_->run(call, [weak, webview = call.webview_label, page = call.page,
                     address = page_address(call.origin), callback = call.callback,
                     error = call.error](CommandReply reply) {
    if (auto s = weak.lock())
      s->eval_for(webview, page, address,
                  settle_body_script(reply.ok ? callback : error, reply.body));
  });
}

// Service commands are listed under the name a page calls, such as "plugin:event|listen". An entry
// made without `declare` has nullopt, which differs from an empty list of keys.
std::map<std::string, std::optional<std::vector<std::string_view>>> Bridge::command_list() const {
  std::map<std::string, std::optional<std::vector<std::string_view>>> out;
  for (const auto& [name, handler] : state_->app) out.emplace(name, declared_args(handler));
  for (const auto& [service, table] : state_->services) {
    for (const auto& [name, handler] : table)
      out.emplace("plugin:" + service + "|" + name, declared_args(handler));
  }
  return out;
}

// Searches the tables of all services, those from `add_service` included. The pointer leads into
// the table and is good only until that service is replaced.
const CommandHandler* Bridge::builtin_command(std::string_view service,
                                              std::string_view command) const {
  auto table = state_->services.find(service);
  if (table == state_->services.end()) return nullptr;
  auto it = table->second.find(command);
  return it == table->second.end() ? nullptr : &it->second;
}

void Bridge::emit(std::string_view event, const Json& payload) {
  std::weak_ptr<BridgeState> weak = state_;
  // The event name and payload are copied because the caller's may be gone when the posted step
  // runs. An empty target reaches the event's listeners in any attached view.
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

std::shared_ptr<ResourceTable> Bridge::resources(std::string_view webview_label) const {
  const auto* v = state_->view(webview_label);
  return v ? v->resources : nullptr;
}

std::expected<Channel, std::string> Bridge::channel(const CommandCall& call,
                                                    std::string_view channel_text) const {
  auto id = parse_channel_ref(channel_text);
  if (!id) return std::unexpected(id.error());
  Channel channel(state_, call, *id);
  std::lock_guard lock(state_->channel_mutex);
  // Asking again for the same view and id gives a Channel that continues the numbering: after
  // three messages the next index is 3. The reference into the map is used only under the lock.
  auto& counter = state_->counters[{call.webview_label, *id}];
  if (!counter) counter = std::make_shared<Channel::Counter>();
  channel.counter_ = counter;
  return channel;
}

}  // namespace ombrel::runtime
