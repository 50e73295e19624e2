// The bridge's channels: numbered messages to the page, inline or kept for the page to fetch.
#include "runtime/bridge_state.h"

namespace ombrel::runtime {

void BridgeState::post_task(std::function<void()> task) {
  {
    std::lock_guard lock(outbox.mutex);
    outbox.items.emplace_back(std::move(task));
    ++outbox.tasks;
  }
  // Each posted turn runs the first task still queued, so the tasks keep their order even when
  // two threads post at once.
  std::weak_ptr<BridgeState> weak = weak_from_this();
  loop->post([weak] {
    if (auto s = weak.lock()) s->run_outbox(true);
  });
}

void BridgeState::post_message(ChannelMessage message) {
  using std::chrono::steady_clock;
  bool flush = false;
  steady_clock::duration wait{};
  {
    std::lock_guard lock(outbox.mutex);
    outbox.items.emplace_back(std::move(message));
    // A queued task delivers the messages behind it when it runs; otherwise one turn delivers
    // every message gathered until then, no sooner than the pace allows.
    if (outbox.tasks == 0 && !outbox.flush_posted) {
      flush = outbox.flush_posted = true;
      wait = outbox.next_delivery - steady_clock::now();
    }
  }
  if (flush) post_flush(wait);
}

void BridgeState::post_flush(std::chrono::steady_clock::duration wait) {
  std::weak_ptr<BridgeState> weak = weak_from_this();
  auto turn = [weak] {
    if (auto s = weak.lock()) s->run_outbox(false);
  };
  if (wait > std::chrono::steady_clock::duration::zero()) {
    loop->post_after(std::chrono::ceil<std::chrono::milliseconds>(wait), std::move(turn));
    return;
  }
  loop->post(std::move(turn));
}

void BridgeState::run_outbox(bool task_turn) {
  platform::main_thread_only("Bridge: delivery to the page");
  // The messages at the head of the queue, up to its first task (or `limit` of them that a
  // page will evaluate: those of a page that is gone cost nothing and do not count). The pace
  // starts as they are taken: a message sent while they are being evaluated waits.
  auto take_messages = [this](std::size_t limit = SIZE_MAX) {
    std::vector<ChannelMessage> out;
    std::size_t counted = 0;
    std::lock_guard lock(outbox.mutex);
    while (!outbox.items.empty() && counted < limit) {
      auto* message = std::get_if<ChannelMessage>(&outbox.items.front());
      if (!message) break;
      const View* v = view(message->webview);
      if (v && v->page == message->page && !message->address.empty()) ++counted;
      out.push_back(std::move(*message));
      outbox.items.pop_front();
    }
    if (!out.empty()) outbox.next_delivery = std::chrono::steady_clock::now() + kChannelPace;
    return out;
  };
  if (!task_turn) {
    // This turn stays the posted one while it takes its messages: a message sent meanwhile
    // waits for the decision below instead of posting a turn of its own.
    auto messages = take_messages(kChannelTurnMessages);
    // Messages left over by the limit get the next paced turn, unless a task's turn takes them.
    bool more = false;
    {
      std::lock_guard lock(outbox.mutex);
      more = outbox.tasks == 0 && !outbox.items.empty();
      outbox.flush_posted = more;
    }
    if (more) post_flush(kChannelPace);
    return deliver_messages(std::move(messages));
  }
  // A task's turn delivers the messages ahead of its task first, no more of them per
  // evaluation than a paced turn: a longer backlog goes over further paced turns, and the task
  // waits for the last of them, so that the page still sees every message before the answer.
  deliver_messages(take_messages(kChannelTurnMessages));
  std::function<void()> task;
  {
    std::lock_guard lock(outbox.mutex);
    if (outbox.items.empty()) return;
    if (std::holds_alternative<ChannelMessage>(outbox.items.front())) {
      // This turn stands for the task still queued: the next one takes its place.
      std::weak_ptr<BridgeState> weak = weak_from_this();
      loop->post_after(kChannelPace, [weak] {
        if (auto s = weak.lock()) s->run_outbox(true);
      });
      return;
    }
    task = std::move(std::get<std::function<void()>>(outbox.items.front()));
    outbox.items.pop_front();
    --outbox.tasks;
  }
  task();
  // Messages sent after this task and before the next one have no turn of their own; those
  // over the limit get a paced turn, unless a task's turn takes them.
  deliver_messages(take_messages(kChannelTurnMessages));
  bool more = false;
  {
    std::lock_guard lock(outbox.mutex);
    more = outbox.tasks == 0 && !outbox.flush_posted && !outbox.items.empty();
    if (more) outbox.flush_posted = true;
  }
  if (more) post_flush(kChannelPace);
}

void BridgeState::deliver_messages(std::vector<ChannelMessage> messages) {
  // One evaluation for each run of messages to the same page; each message still reaches the
  // page's `settle` on its own, in order.
  std::string script;
  const View* target = nullptr;
  std::string_view address;
  // Inline messages of one channel with consecutive numbers go in one statement.
  std::vector<const Body*> run;
  std::uint32_t run_channel = 0, run_first = 0;
  auto end_run = [&] {
    if (run.empty()) return;
    if (!script.empty()) script += ';';
    script += run.size() == 1 ? channel_inline_script(run_channel, run_first, *run[0])
                              : channel_inline_run_script(run_channel, run_first, run);
    run.clear();
  };
  auto evaluate = [&] {
    end_run();
    if (target && !script.empty()) target->view->evaluate(for_page(address, script));
    script.clear();
  };
  for (ChannelMessage& m : messages) {
    const View* v = view(m.webview);
    // Messages of a page that is gone are dropped, as is anything for a page with no address.
    if (!v || v->page != m.page || m.address.empty()) continue;
    if (v != target || m.address != address) {
      evaluate();
      target = v;
      address = m.address;
    }
    if (channel_inline(m.body)) {
      if (!run.empty() && (m.channel != run_channel || m.index != run_first + run.size()))
        end_run();
      if (run.empty()) {
        run_channel = m.channel;
        run_first = m.index;
      }
      run.push_back(&m.body);
      continue;
    }
    end_run();
    if (!script.empty()) script += ';';
    std::uint32_t data_id;
    {
      std::lock_guard lock(channel_mutex);
      do {
        data_id = next_data_id++;
      } while (data_id == 0 || cache.contains(data_id));
      cache.emplace(data_id, Cached{m.webview, std::move(m.body)});
    }
    script += channel_fetch_script(m.channel, m.index, data_id);
  }
  evaluate();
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
  state->post_message(
      {webview_, page_, address_, id_, counter_->next.fetch_add(1), std::move(body)});
}

void Bridge::prime_page(const CommandCall& call) const {
  std::weak_ptr<BridgeState> weak = state_;
  state_->post_task(
      [weak, webview = call.webview_label, page = call.page, address = page_address(call.origin)] {
        if (auto s = weak.lock()) s->eval_for(webview, page, address, "");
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
