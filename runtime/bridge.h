// The host side of the page command bridge: the ipc scheme (transport 1), posted messages
// (transport 2), the checks before a command runs, dispatch, channels, events and the
// per-web-view resource tables. Portable: a backend only carries bytes between this and its
// web view.
//
// Threads: every Bridge member is called on the main thread, except emit, emit_to and channel,
// which post their work there (checking builds stop at a main-only member called elsewhere).
// Commands may answer from any thread; answers are posted to the event loop the bridge holds
// and delivered on the main thread, to the web view they are for.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <variant>
#include <vector>

#include "platform/event_loop.h"
#include "platform/http.h"
#include "platform/webview.h"
#include "runtime/command.h"
#include "runtime/wire.h"

namespace ombrel::config {
class CommandGate;
}

namespace ombrel::runtime {

// The largest ipc request body; a larger one is refused before any check.
inline constexpr std::size_t kMaxIpcBodyBytes = platform::kMaxSchemeBodyBytes;
inline constexpr std::string_view kBodyTooLarge = "request body larger than 16 MiB";

// 16 bytes of the OS random source as 20 characters of Z85. Drawn once per process; never
// store or log it.
std::expected<std::string, std::string> make_invocation_key();

// The shortest time between two deliveries of channel messages to the pages. A fast download
// sends thousands, a few every tenth of a millisecond: evaluated turn by turn they keep the
// page busy and its own timers late. Gathered this long they take tens of evaluations, each
// short; a lone message after a quiet spell still goes at once.
inline constexpr std::chrono::milliseconds kChannelPace{4};
// The most messages one delivery carries. When the main thread has fallen behind (a
// download's first, cold turns, or its end), the backlog goes over several paced turns instead
// of one evaluation that holds the page for tens of milliseconds; a call's answer waits for the
// last message ahead of it.
inline constexpr std::size_t kChannelTurnMessages = 256;
// Completes one ipc scheme request. Called at most once, on the main thread. For a call with
// a wrong invocation key, or one for a page that is gone, it is never called: the Bridge
// destroys it unanswered, and the backend releases its platform request when its completion
// object dies.
using SchemeCompletion = std::function<void(platform::SchemeResponse response)>;
// Admits a call (already carrying command, labels and page URL) or gives the refusal text.
using GateCheck = std::function<std::expected<void, std::string>(const CommandCall& call)>;
// Diagnostic lines (stderr by default). Never handed a secret.
using DiagnosticSink = std::function<void(std::string_view line)>;

// The production gate: CommandGate::check with CallOrigin::classify of the page URL; a page
// URL that does not parse is refused. `gate` must outlive the returned function.
GateCheck make_gate_check(const config::CommandGate& gate);

using CommandTable = std::map<std::string, CommandHandler, std::less<>>;

// The calling web view.
struct WebViewRef {
  std::string window_label = "main";
  std::string webview_label = "main";
};

// Objects a web view's commands hand to the page by id (update records, downloads, ...). Each
// keeps the type it was added as, so that an id of one kind is never read as another.
// Thread-safe: commands on worker threads use it.
class ResourceTable {
 public:
  // Why `find` found nothing: no resource has the id, or the one that has it is another type.
  enum class Miss { kNone, kOtherType };

  template <class T>
  std::uint32_t add(std::shared_ptr<T> resource) {
    return add_typed(std::move(resource), typeid(T));
  }
  std::shared_ptr<void> get(std::uint32_t rid) const;
  // The resource `rid` when it was added as exactly a T.
  template <class T>
  std::expected<std::shared_ptr<T>, Miss> find(std::uint32_t rid) const {
    auto [object, type] = entry(rid);
    if (!object) return std::unexpected(Miss::kNone);
    if (*type != typeid(T)) return std::unexpected(Miss::kOtherType);
    return std::static_pointer_cast<T>(std::move(object));
  }
  // The same, null for a missing id or one of another type.
  template <class T>
  std::shared_ptr<T> get_as(std::uint32_t rid) const {
    return find<T>(rid).value_or(nullptr);
  }
  // Removes it; false if nothing had that id.
  bool close(std::uint32_t rid);

 private:
  struct Entry {
    std::shared_ptr<void> object;
    const std::type_info* type = nullptr;
  };
  std::uint32_t add_typed(std::shared_ptr<void> resource, const std::type_info& type);
  Entry entry(std::uint32_t rid) const;

  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;
  std::unordered_map<std::uint32_t, Entry> items_;
};

// Reads the page's channel text "__CHANNEL__:<u32>". Errors: "invalid channel string",
// "invalid channel ID".
std::expected<std::uint32_t, std::string> parse_channel_ref(std::string_view text);

struct BridgeState;

// A page channel a command streams messages to. Copyable; send from any thread. Messages are
// numbered in the order send is called; those for a web view that is gone are dropped.
class Channel {
 public:
  struct Counter;
  std::uint32_t id() const { return id_; }
  void send(const Json& message) const;
  void send(Bytes message) const;
  // JSON text sent as it stands, so that its keys keep the sender's order.
  void send_json_text(std::string json_text) const;

 private:
  friend class Bridge;
  Channel(std::weak_ptr<BridgeState> state, const CommandCall& call, std::uint32_t id);
  void send_body(std::variant<std::string, Bytes> body) const;

  std::weak_ptr<BridgeState> state_;
  std::string webview_;
  std::uint64_t page_ = 0;  // the page generation that made it
  std::string address_;     // and that page's address, which the delivery script checks
  std::uint32_t id_ = 0;
  std::shared_ptr<Counter> counter_;
};

class Bridge {
 public:
  // Answers, events and channel messages go to the main thread through `loop` (post), channel
  // messages at most once per `kChannelPace` (post_after: those sent meanwhile wait and go
  // together). `loop` outlives the bridge.
  Bridge(std::string key, GateCheck gate, platform::EventLoop& loop);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  void set_diagnostics(DiagnosticSink sink);

  // The application's own commands (bare names).
  void set_app_commands(CommandTable commands);
  // A service's commands, reached as "plugin:" + name + "|" + command.
  void add_service(std::string name, CommandTable commands);

  // A web view's life: calls from unknown web views fail; answers to a detached one are
  // dropped. Attaching gives it a fresh resource table; the bridge runs its scripts in `view`,
  // which stays until it is detached or the bridge goes.
  void attach_webview(const WebViewRef& webview, platform::WebView& view);
  void detach_webview(std::string_view webview_label);
  // A new page was loaded in the web view: its listeners, channels and undelivered channel
  // data belong to the old page and are dropped, and so is every later answer, event or
  // channel message meant for it. Resources stay with the web view.
  void reset_page(std::string_view webview_label);

  // Transport 1: one request to the ipc scheme from a document in `from`. The caller is the
  // request's Origin header, which the web view sets and no page can forge; never the address
  // of the web view's current page, which a frame inside it does not share.
  void handle_ipc(const WebViewRef& from, const platform::SchemeRequest& request,
                  SchemeCompletion complete);
  // The ipc scheme's handler for the web context: handle_ipc for the web view that asked. It
  // must not outlive the bridge.
  platform::SchemeHandler ipc_scheme();
  // Transport 2: one message text posted by the top-level document of `from`, whose address
  // the backend read from the sender itself (`sender_url`).
  void handle_message(const WebViewRef& from, std::string_view sender_url, std::string_view text);

  // Events to pages: every listener of `event`, or those that `target` (a label) reaches.
  void emit(std::string_view event, const Json& payload);
  void emit_to(std::string_view target_label, std::string_view event, const Json& payload);

  // For commands: the caller's resource table (null once its web view is gone) and a channel
  // from the page's channel text.
  std::shared_ptr<ResourceTable> resources(std::string_view webview_label) const;
  std::expected<Channel, std::string> channel(const CommandCall& call,
                                              std::string_view channel_text) const;
  // Runs an empty script in the caller's page, if it is still there; any thread, in order with
  // the answers and messages queued before it. A web process's first script from the host
  // holds its page for tens of milliseconds (WebKitGTK, 10-30 ms on a busy 2-core machine):
  // a command whose result brings channel messages later runs this while the page waits for
  // that result, so that the first message does not pay it while its transfer has the CPU.
  void prime_page(const CommandCall& call) const;
  // A command of a service table ("event", ...), for commands that build on it; null when
  // there is none. Main thread.
  const CommandHandler* builtin_command(std::string_view service, std::string_view command) const;
  // Every command a page can reach, by its key ("session_get", "plugin:<service>|<command>"),
  // with the argument keys it declares (nothing: it reads none).
  std::map<std::string, std::optional<std::vector<std::string_view>>> command_list() const;

 private:
  std::shared_ptr<BridgeState> state_;
};

// The script that settles page handler `id` with `value_json` (JSON text): large objects and
// arrays go through JSON.parse.
std::string settle_script(std::uint32_t id, std::string_view value_json);

}  // namespace ombrel::runtime
