// The bridge's shared state, seen by its parts (calls, events, channels, resources) and by
// nothing else.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include "platform/thread_check.h"
#include "runtime/args.h"
#include "runtime/bridge.h"
#include "runtime/wire.h"

namespace ombrel::runtime {

using Body = std::variant<std::string, Bytes>;
// Runs on the main thread with a command's reply.
using Deliver = std::function<void(CommandReply)>;

// Which emissions a listener hears: every one, or untargeted ones and those aimed at a label.
struct TargetFilter {
  bool any = true;
  std::string label;
};

struct Channel::Counter {
  std::atomic<std::uint32_t> next{0};
};

// One channel message on its way to the main thread.
struct ChannelMessage {
  std::string webview;
  std::uint64_t page = 0;
  std::string address;
  std::uint32_t channel = 0;
  std::uint32_t index = 0;
  Body body;
};

// What the bridge hands to the main thread, in the order it was handed. Answers and events
// each keep a main-loop task of their own; channel messages wait here instead, so that all the
// messages gathered over one turn, or over the pace (kChannelPace), reach their page in one
// evaluation (a download sends one per chunk the network hands over, far more than a page
// should evaluate one by one).
struct Outbox {
  using Item = std::variant<ChannelMessage, std::function<void()>>;
  std::mutex mutex;
  std::deque<Item> items;
  std::size_t tasks = 0;  // items that are tasks
  bool flush_posted = false;
  // Messages alone are not delivered before this (the pace); a task delivers those ahead of it
  // at once, up to the turn's cap.
  std::chrono::steady_clock::time_point next_delivery{};
};

struct BridgeState : std::enable_shared_from_this<BridgeState> {
  struct View {
    WebViewRef ref;
    platform::WebView* view = nullptr;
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
  struct Cached {
    std::string webview;
    Body body;
  };

  std::string key;
  GateCheck gate;
  platform::EventLoop* loop = nullptr;
  DiagnosticSink diagnostics;
  CommandTable app;
  std::map<std::string, CommandTable, std::less<>> services;
  std::map<std::string, View, std::less<>> views;  // main thread only
  std::vector<Listener> listeners;                 // main thread only
  std::uint32_t next_event_id = 1;

  // Channels are used from worker threads.
  std::mutex channel_mutex;
  std::map<std::pair<std::string, std::uint32_t>, std::shared_ptr<Channel::Counter>> counters;
  std::map<std::uint32_t, Cached> cache;
  std::uint32_t next_data_id = 1;

  Outbox outbox;

  // Forged calls are diagnosed at most once a second, so a page cannot flood the log.
  std::chrono::steady_clock::time_point last_forged{};
  std::uint64_t forged_unreported = 0;

  void diagnose(std::string_view line) const {
    if (diagnostics)
      diagnostics(line);
    else
      std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  }

  void diagnose_forged(std::string_view command);

  const View* view(std::string_view label) const {
    auto it = views.find(label);
    return it == views.end() ? nullptr : &it->second;
  }

  // Runs `script` in the page of generation `page` at `address`, if that page is still there.
  void eval_for(std::string_view label, std::uint64_t page, std::string_view address,
                std::string_view script) const {
    platform::main_thread_only("Bridge: a script for the page");
    const View* v = view(label);
    if (!v || v->page != page || address.empty()) return;
    v->view->evaluate(for_page(address, script));
  }

  // The main-thread side of the outbox (bridge_channels.cpp): `task` runs after everything
  // handed over before it; channel messages are gathered until a task or the end of the queue.
  void post_task(std::function<void()> task);
  void post_message(ChannelMessage message);
  // Posts the turn that delivers the queued messages, after `wait` when pacing.
  void post_flush(std::chrono::steady_clock::duration wait);
  void run_outbox(bool task_turn);
  void deliver_messages(std::vector<ChannelMessage> messages);
  // True when nothing the bridge handed to the main thread is still waiting there.
  bool outbox_empty() {
    std::lock_guard lock(outbox.mutex);
    return outbox.items.empty();
  }

  // Calls (bridge_calls.cpp). With `at_once`, an answer given on the main thread while the
  // command is still being dispatched is delivered there and then, when nothing handed to the
  // main thread before it is still waiting (it would otherwise overtake that).
  struct Dispatching {
    std::thread::id thread = std::this_thread::get_id();
    std::atomic<bool> open{true};
  };
  Responder responder(Deliver deliver, std::shared_ptr<Dispatching> dispatching);
  void run(const CommandCall& call, Deliver deliver, bool at_once = false);

  // Events (bridge_events.cpp).
  void deliver_event(const std::optional<std::string>& target, const std::string& event,
                     const Json& payload);
  void add_event_commands();

  // Channels (bridge_channels.cpp).
  void add_channel_commands();

  // Resources (bridge_resources.cpp).
  void add_resource_commands();

  void drop_page_state(std::string_view webview) {
    std::erase_if(listeners, [&](const Listener& l) { return l.webview == webview; });
    std::lock_guard lock(channel_mutex);
    std::erase_if(counters, [&](const auto& kv) { return kv.first.first == webview; });
    std::erase_if(cache, [&](const auto& kv) { return kv.second.webview == webview; });
  }

  void add_builtin_services() {
    add_event_commands();
    add_resource_commands();
    add_channel_commands();
  }
};

}  // namespace ombrel::runtime
