// The bridge's calls: both transports, the key and gate checks, dispatch and the replies.
#include <algorithm>
#include <functional>

#include "runtime/bridge_state.h"

namespace ombrel::runtime {

namespace {

// Looks at every byte instead of stopping at the first difference, so for keys of equal length the
// time taken does not tell how much of a guess was right. Only a length mismatch returns early.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// A page-chosen name made safe for one diagnostic line.
std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s.substr(0, 100)) out += c >= 0x20 && c < 0x7f ? char(c) : '?';
  if (s.size() > 100) out += "...";
  return out;
}

}  // namespace

void BridgeState::diagnose_forged(std::string_view command) {
  const auto now = std::chrono::steady_clock::now();
  // The count is 0 until the first report, then holds the reported call plus those held back.
  // After one report and three more calls within the second it stands at 4, and the next call past
  // that second adds "(and 3 more since the last report)". last_forged moves only on a report, so
  // a steady stream still gets a line about once a second.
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

// The Responder a command gets: the first reply is carried to the main thread.
Responder BridgeState::responder(Deliver deliver, std::shared_ptr<Dispatching> dispatching) {
  // Shared by all copies of the returned function, so one reply wins even when copies answer from
  // different threads; later replies are dropped without a diagnostic.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<BridgeState> weak = weak_from_this();
  return [weak, deliver = std::move(deliver), done, dispatching](CommandReply reply) {
    if (done->exchange(true)) return;
    auto self = weak.lock();
    if (!self) return;
    // A direct answer needs the dispatch still running on this thread and an empty outbox. A
    // command that sends a channel message and then answers finds the outbox filled, so its answer
    // queues behind that message.
    if (dispatching && dispatching->open && dispatching->thread == std::this_thread::get_id() &&
        self->outbox_empty())
      return deliver(std::move(reply));
    self->post_task([weak, deliver, reply = std::move(reply)]() mutable {
      if (weak.lock()) deliver(std::move(reply));
    });
  };
}

// The checks and dispatch every call with a valid key goes through.
void BridgeState::run(const CommandCall& call, Deliver deliver, bool at_once) {
  auto dispatching = at_once ? std::make_shared<Dispatching>() : nullptr;
  // Closes the dispatch on every way out of this function, a throw included. A responder kept for
  // later then finds `open` false and uses the queue; it shares ownership of the flag because it
  // can outlive the call.
  struct Close {
    Dispatching* dispatching;
    ~Close() {
      if (dispatching) dispatching->open = false;
    }
  } close{dispatching.get()};
  Responder respond = responder(std::move(deliver), dispatching);
  // The gate runs before the lookup, so a refused call gets the gate's error whether or not the
  // command exists. Only the command named here skips the gate.
  if (call.command != kChannelFetchCommand) {
    if (auto admitted = gate(call); !admitted)
      return respond(CommandReply::error(admitted.error()));
  }
  // Points into the command table, and the handler is later run by reference, so that table must
  // not be replaced while the command is running.
  const CommandHandler* handler = nullptr;
  std::string_view name = call.command;
  // "plugin:event|listen" loses its 7-character prefix and splits at the first bar into service
  // "event" and command "listen". A name with the prefix but no bar is looked up among the app
  // commands instead.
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
  // Whatever a command throws becomes its error reply, as for every guarded command.
  guarded(std::cref(*handler))(call, std::move(respond));
}

// Bridge

Bridge::Bridge(std::string key, GateCheck gate, platform::EventLoop& loop)
    : state_(std::make_shared<BridgeState>()) {
  state_->key = std::move(key);
  state_->gate = std::move(gate);
  state_->loop = &loop;
  // Must wait until the shared_ptr owns the state: the built-in commands capture weak_from_this(),
  // which would be empty inside BridgeState's own constructor.
  state_->add_builtin_services();
}

// Responders, channels and queued turns hold weak references to the state, so once it is gone they
// drop their work.
Bridge::~Bridge() = default;

void Bridge::set_diagnostics(DiagnosticSink sink) { state_->diagnostics = std::move(sink); }

void Bridge::set_app_commands(CommandTable commands) {
  platform::main_thread_only("Bridge::set_app_commands");
  state_->app = std::move(commands);
}

void Bridge::add_service(std::string name, CommandTable commands) {
  platform::main_thread_only("Bridge::add_service");
  // Assignment replaces a whole service of the same name, the built-in ones included; the two
  // tables are not merged.
  state_->services[std::move(name)] = std::move(commands);
}

void Bridge::attach_webview(const WebViewRef& webview, platform::WebView& view) {
  platform::main_thread_only("Bridge::attach_webview");
  // Attaching a label again starts it over: its listeners, channel counters and kept data go, and
  // the entry is rebuilt with an empty resource table. The view is held as a plain pointer, so
  // detach the label before destroying the web view.
  state_->drop_page_state(webview.webview_label);
  state_->views[webview.webview_label] = {webview, &view, std::make_shared<ResourceTable>()};
}

void Bridge::detach_webview(std::string_view webview_label) {
  platform::main_thread_only("Bridge::detach_webview");
  state_->drop_page_state(webview_label);
  if (auto it = state_->views.find(webview_label); it != state_->views.end())
    state_->views.erase(it);
}

void Bridge::reset_page(std::string_view webview_label) {
  platform::main_thread_only("Bridge::reset_page");
  state_->drop_page_state(webview_label);
  // Calls carry the page number they arrived under. If a call came in on page 3 and this makes it
  // 4, the late answer no longer matches and is dropped.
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
  // The labels and page number come from the host's side, not from the parsed call, so a page
  // cannot name another web view as the sender.
  call.window_label = from.window_label;
  call.webview_label = from.webview_label;
  call.page = page;
  return call;
}

}  // namespace

void Bridge::handle_ipc(const WebViewRef& from, const platform::SchemeRequest& request,
                        SchemeCompletion complete) {
  platform::main_thread_only("Bridge::handle_ipc");
  // Answered ahead of the key check because a browser's preflight does not carry the values of the
  // page's custom headers.
  if (request.method == "OPTIONS") return complete(ipc_preflight());
  if (request.method != "POST") return complete(ipc_text(405, "only POST and OPTIONS are allowed"));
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
    // Header names ignore case, and setting bit 0x20 folds it: 'K' (0x4b) becomes 'k' (0x6b),
    // while '-' already has the bit. The size test must come first, since std::equal reads as many
    // characters of kKeyHeader as the header name has.
    return header.first.size() == kKeyHeader.size() &&
           std::equal(header.first.begin(), header.first.end(), kKeyHeader.begin(),
                      [](char a, char b) { return (a | 0x20) == (b | 0x20); });
  });
  std::weak_ptr<BridgeState> weak = state_;
  // A command that answers while it is dispatched (a refusal, an immediate answer) completes
  // the request here, without a turn of the main loop.
  state_->run(
      call,
      [weak, webview = call.webview_label, page = call.page,
       complete = std::move(complete)](CommandReply reply) {
        // An answer for a page that is gone is dropped with its request.
        auto s = weak.lock();
        const BridgeState::View* v = s ? s->view(webview) : nullptr;
        if (v && v->page == page) complete(ipc_answer(reply));
      },
      true);
}

platform::SchemeHandler Bridge::ipc_scheme() {
  // The handler captures the Bridge itself, not a weak reference, so the Bridge must outlive every
  // use of it.
  return [this](const platform::PageContext& page, platform::SchemeRequest request,
                platform::SchemeResponder respond) {
    handle_ipc({page.window_label, page.webview_label}, request, std::move(respond));
  };
}

void Bridge::handle_message(const WebViewRef& from, std::string_view sender_url,
                            std::string_view text) {
  platform::main_thread_only("Bridge::handle_message");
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
  // A posted message has no request to complete, so the answer travels as a script that settles
  // one of two ids sent with the call: `callback` on success, `error` otherwise. Without
  // `at_once`, it always goes through the queue.
  state_->run(call, [weak, webview = call.webview_label, page = call.page,
                     address = page_address(call.origin), callback = call.callback,
                     error = call.error](CommandReply reply) {
    if (auto s = weak.lock())
      s->eval_for(webview, page, address,
                  settle_body_script(reply.ok ? callback : error, reply.body));
  });
}

std::map<std::string, std::optional<std::vector<std::string_view>>> Bridge::command_list() const {
  platform::main_thread_only("Bridge::command_list");
  std::map<std::string, std::optional<std::vector<std::string_view>>> out;
  for (const auto& [name, handler] : state_->app) out.emplace(name, declared_args(handler));
  for (const auto& [service, table] : state_->services) {
    // Service commands are listed under the name a page calls them by, such as
    // "plugin:event|emit_to".
    for (const auto& [name, handler] : table)
      out.emplace("plugin:" + service + "|" + name, declared_args(handler));
  }
  return out;
}

const CommandHandler* Bridge::builtin_command(std::string_view service,
                                              std::string_view command) const {
  // A plain lookup, with no key or gate check. The pointer refers into the service's table, so do
  // not keep it across an add_service call for the same name.
  platform::main_thread_only("Bridge::builtin_command");
  auto table = state_->services.find(service);
  if (table == state_->services.end()) return nullptr;
  auto it = table->second.find(command);
  return it == table->second.end() ? nullptr : &it->second;
}

}  // namespace ombrel::runtime
