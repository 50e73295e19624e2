// Whole calls through a fake web view: scheme responses and evaluated scripts are recorded,
// and posted tasks run only when the test drains the main-thread queue.
#include "runtime/bridge.h"
#include "runtime/wire.h"

#include "platform/fake/relay.h"
#include "platform/thread_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <utility>

namespace ombrel::runtime {
namespace {

const std::string kKey = "k3y.0123456789abcdef";
const std::string kPage = "https://app.example/chats";

std::string text(const std::vector<std::uint8_t>& body) { return {body.begin(), body.end()}; }

// The parts of one evaluation, one per message it carries.
// Inline messages `first`, `first` + 1, ... of channel `id`, delivered together.
std::string run_of(int id, int first, const std::string& messages) {
  return "window.__OMBREL__.settleRun(" + std::to_string(id) + ", " + std::to_string(first) +
         ", [" + messages + "])";
}

std::vector<std::string> parts(const std::string& script) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t at; (at = std::min(script.find(";window.__OMBREL__.", start),
                                      script.find(";((s, i, m) =>", start))) != std::string::npos;
       start = at + 1)
    out.push_back(script.substr(start, at - start));
  out.push_back(script.substr(start));
  return out;
}

// Every script the bridge runs is bound to the page it is meant for; the tests read the script
// inside that check, and see anything else marked.
std::string unguarded(const std::string& script) {
  const std::string whole = for_page("https://app.example", "@");
  const std::string head = whole.substr(0, whole.find('@'));
  const std::string tail = whole.substr(whole.find('@') + 1);
  if (script.starts_with(head) && script.ends_with(tail))
    return script.substr(head.size(), script.size() - head.size() - tail.size());
  return "UNGUARDED " + script;
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() {
    bridge.set_diagnostics([this](std::string_view line) { diagnostics.emplace_back(line); });
    bridge.attach_webview({}, view);
    CommandTable app;
    app["echo"] = [this](const CommandCall& call, Responder respond) {
      seen.push_back(call);
      if (const auto* bytes = std::get_if<Bytes>(&call.payload))
        return respond(CommandReply::bytes(*bytes));
      respond(CommandReply::json(std::get<Json>(call.payload)));
    };
    app["fail"] = [](const CommandCall&, Responder respond) {
      respond(CommandReply::error("nope"));
    };
    app["boom"] = [](const CommandCall&, Responder) { throw std::runtime_error("exploded"); };
    app["worker"] = [](const CommandCall&, Responder respond) {
      std::thread([respond] { respond(CommandReply::json("from worker")); }).join();
    };
    app["twice"] = [](const CommandCall&, Responder respond) {
      respond(CommandReply::json(1));
      respond(CommandReply::json(2));
    };
    app["stream"] = [this](const CommandCall& call, Responder respond) {
      auto channel = bridge.channel(call, std::get<Json>(call.payload).value("onEvent", ""));
      if (!channel) return respond(CommandReply::error(channel.error()));
      channel->send(Json{{"n", 0}});
      channel->send(Bytes{1, 2});
      channel->send(Json(std::string(9000, 'x')));
      channel->send(Bytes(1024, 7));
      respond(CommandReply::null());
    };
    // A message, the answer, another message: the page must see them in that order.
    app["interleave"] = [this](const CommandCall& call, Responder respond) {
      auto channel = bridge.channel(call, std::get<Json>(call.payload).value("onEvent", ""));
      if (!channel) return respond(CommandReply::error(channel.error()));
      channel->send(Json("before"));
      respond(CommandReply::json("answer"));
      channel->send(Json("after"));
    };
    app["later"] = [this](const CommandCall&, Responder respond) { stashed = std::move(respond); };
    bridge.set_app_commands(std::move(app));
    bridge.add_service("svc", {{"ping", [](const CommandCall&, Responder respond) {
                                  respond(CommandReply::json("pong"));
                                }}});
  }

  // Runs the main-thread queue, delayed tasks included (their time is taken as passed), until
  // nothing is left.
  void drain() {
    while (!queue.empty() || !later.empty()) {
      auto tasks = std::move(queue.empty() ? later : queue);
      queue.clear();
      for (auto& task : tasks) task();
    }
  }

  static platform::SchemeRequest request(const std::string& command, std::string body = "{}",
                                         std::string key = kKey, platform::Headers extra = {},
                                         std::string method = "POST",
                                         std::string origin = "https://app.example") {
    platform::SchemeRequest r;
    r.method = method;
    r.url = "ipc://localhost/" + command;
    r.headers.items = {{"Content-Type", "application/json"},
                       {"Ombrel-Key", key},
                       {"Origin", origin},
                       {"Ombrel-Resolve", "1"},
                       {"Ombrel-Reject", "2"}};
    for (auto& h : extra.items) r.headers.items.push_back(h);
    r.body.assign(body.begin(), body.end());
    return r;
  }

  // Channel `id` of a call from the app's page.
  std::expected<Channel, std::string> page_channel(int id) {
    CommandCall call;
    call.origin = kPage;
    return bridge.channel(call, "__CHANNEL__:" + std::to_string(id));
  }

  // One ipc request; nullopt when the bridge never completes it.
  std::optional<platform::SchemeResponse> ipc(const std::string& command, std::string body = "{}",
                                              std::string key = kKey, platform::Headers extra = {},
                                              std::string method = "POST", WebViewRef from = {},
                                              std::string origin = "https://app.example") {
    platform::SchemeRequest r = request(command, std::move(body), std::move(key), std::move(extra),
                                        std::move(method), std::move(origin));
    std::optional<platform::SchemeResponse> out;
    bridge.handle_ipc(from, r, [&out](platform::SchemeResponse s) { out = std::move(s); });
    drain();
    return out;
  }

  // One posted message; the scripts it caused.
  std::vector<std::string> message(const std::string& command, Json payload = Json::object(),
                                   std::string key = kKey, std::string sender = kPage) {
    Json m = {{"cmd", command},
              {"callback", 10},
              {"error", 20},
              {"payload", payload},
              {"options", {{"headers", {{"Ombrel-Channel", "5"}}}}},
              {"key", key}};
    scripts.clear();
    bridge.handle_message({}, sender, m.dump());
    drain();
    return scripts;
  }

  std::vector<std::function<void()>> queue, later;
  std::vector<std::chrono::milliseconds> delays;
  std::set<std::string> refused;
  std::vector<std::string> diagnostics, scripts;
  std::vector<CommandCall> seen;
  Responder stashed;
  platform::fake::RelayView view{[this](std::string s) { scripts.push_back(unguarded(s)); }};
  platform::fake::RelayLoop loop{
      [this](std::function<void()> task) { queue.push_back(std::move(task)); },
      [this](std::chrono::milliseconds delay, std::function<void()> task) {
        delays.push_back(delay);
        later.push_back(std::move(task));
      }};
  Bridge bridge{
      kKey,
      [this](const CommandCall& call) -> std::expected<void, std::string> {
        // Like the real gate: only the app's pages, and not every command.
        if (refused.contains(call.command) || page_address(call.origin) != "https://app.example")
          return std::unexpected("Command " + call.command + " not allowed by ACL");
        return {};
      },
      loop};
};

TEST_F(BridgeTest, IpcAnswersOutcomesAndErrorsOfDispatch) {
  struct Case {
    std::string command, body, outcome, content_type, reply;
  };
  refused = {"echo2"};
  const Case cases[] = {
      {"echo", "{\"a\":[1]}", "ok", "application/json", "{\"a\":[1]}"},
      {"fail", "{}", "error", "application/json", "\"nope\""},
      {"boom", "{}", "error", "application/json", "\"exploded\""},
      {"worker", "{}", "ok", "application/json", "\"from worker\""},
      {"twice", "{}", "ok", "application/json", "1"},
      {"foo", "{}", "error", "application/json", "\"Command foo not found\""},
      {"Echo", "{}", "error", "application/json", "\"Command Echo not found\""},
      {"echo2", "{}", "error", "application/json", "\"Command echo2 not allowed by ACL\""},
      {"plugin%3Asvc%7Cping", "{}", "ok", "application/json", "\"pong\""},
      {"plugin%3Asvc%7Cpong", "{}", "error", "application/json", "\"Command pong not found\""},
      {"plugin%3Anope%7Cping", "{}", "error", "application/json", "\"plugin nope not found\""},
  };
  for (const auto& c : cases) {
    auto r = ipc(c.command, c.body);
    ASSERT_TRUE(r) << c.command;
    EXPECT_EQ(r->status, 200) << c.command;
    EXPECT_EQ(r->headers.get("Ombrel-Outcome"), c.outcome) << c.command;
    EXPECT_EQ(r->headers.get("Content-Type"), c.content_type) << c.command;
    EXPECT_EQ(text(r->body), c.reply) << c.command;
    EXPECT_EQ(r->headers.get("Access-Control-Expose-Headers"), "Ombrel-Outcome");
  }
}

TEST_F(BridgeTest, IpcCarriesBytesBothWays) {
  platform::Headers raw;
  raw.items = {{"Content-Type", "application/octet-stream"}};
  platform::SchemeRequest r;
  r.method = "POST";
  r.url = "ipc://localhost/echo";
  r.headers.items = {{"Content-Type", "application/octet-stream"},
                     {"Ombrel-Key", kKey},
                     {"Origin", "https://app.example"},
                     {"Ombrel-Resolve", "1"},
                     {"Ombrel-Reject", "2"}};
  r.body = {0, 1, 255};
  std::optional<platform::SchemeResponse> out;
  bridge.handle_ipc({}, r, [&](platform::SchemeResponse s) { out = std::move(s); });
  drain();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(out->body, (Bytes{0, 1, 255}));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].headers.get("ombrel-key"));  // the key stays with the bridge
  EXPECT_EQ(seen[0].headers.get("Origin"), "https://app.example");
}

// The handler the web context is given serves the web view the page context names: a call
// from one the bridge does not know fails, as a direct handle_ipc does.
TEST_F(BridgeTest, TheIpcSchemeHandlerCallsForThePageContextsWebView) {
  const platform::SchemeHandler handler = bridge.ipc_scheme();
  struct Case {
    std::string webview, body;
  };
  for (const Case& c :
       {Case{"main", "{\"a\":1}"}, Case{"other", "failed to acquire webview reference"}}) {
    std::optional<platform::SchemeResponse> out;
    handler({"main", c.webview, kPage}, request("echo", "{\"a\":1}"),
            [&](platform::SchemeResponse r) { out = std::move(r); });
    drain();
    ASSERT_TRUE(out) << c.webview;
    EXPECT_EQ(text(out->body), c.body) << c.webview;
  }
}

TEST_F(BridgeTest, IpcMethodsParseFailuresAndMissingWebView) {
  auto options = ipc("echo", "", kKey, {}, "OPTIONS");
  ASSERT_TRUE(options);
  EXPECT_EQ(options->status, 200);
  EXPECT_TRUE(options->body.empty());
  EXPECT_EQ(options->headers.get("Access-Control-Allow-Headers"), "*");

  auto get = ipc("echo", "", kKey, {}, "GET");
  ASSERT_TRUE(get);
  EXPECT_EQ(get->status, 405);
  EXPECT_EQ(get->headers.get("Content-Type"), "text/plain");
  EXPECT_EQ(text(get->body), "only POST and OPTIONS are allowed");

  auto gone = ipc("echo", "{}", kKey, {}, "POST", {"main", "other"});
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 500);
  EXPECT_EQ(text(gone->body), "failed to acquire webview reference");

  auto bad = ipc("echo", "{");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 500);
  EXPECT_EQ(bad->headers.get("Content-Type"), "text/plain");
  EXPECT_EQ(bad->headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_TRUE(seen.empty());
}

TEST_F(BridgeTest, WrongKeyGetsNoAnswerRunsNothingAndLeaksNoKey) {
  const std::string wrong = "wrong.0123456789abcd";
  const auto start = std::chrono::steady_clock::now();
  bool destroyed_unanswered = false;
  {
    struct Guard {
      bool* flag;
      bool answered = false;
      ~Guard() { *flag = !answered; }
    };
    auto guard = std::make_shared<Guard>(Guard{&destroyed_unanswered});
    platform::SchemeRequest r;
    r.method = "POST";
    r.url = "ipc://localhost/echo";
    r.headers.items = {{"Content-Type", "application/json"},
                       {"Ombrel-Key", wrong},
                       {"Origin", "https://app.example"},
                       {"Ombrel-Resolve", "1"},
                       {"Ombrel-Reject", "2"}};
    bridge.handle_ipc({}, r, [guard](platform::SchemeResponse) { guard->answered = true; });
    guard.reset();
    drain();
  }
  EXPECT_TRUE(destroyed_unanswered);
  EXPECT_TRUE(message("echo", Json::object(), wrong).empty());
  EXPECT_TRUE(message("echo", Json::object(), kKey.substr(1)).empty());
  EXPECT_TRUE(seen.empty());
  // A flood of forged calls gives one line, not one each.
  for (int i = 0; i < 1000; ++i) message("echo", Json::object(), wrong);
  // One line a second at most: a slow (sanitized, loaded) run may span more than one.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();
  ASSERT_GE(diagnostics.size(), 1u);
  ASSERT_LE(diagnostics.size(), static_cast<std::size_t>(seconds) + 1);
  for (const auto& line : diagnostics) {
    EXPECT_EQ(line.find(kKey), std::string::npos) << line;
    EXPECT_EQ(line.find(wrong), std::string::npos) << line;
    EXPECT_NE(line.find("echo"), std::string::npos) << line;
  }
}

TEST_F(BridgeTest, TheGateJudgesTheCallerNotTheWindow) {
  // Transport 1: the Origin header of the request, whatever the window shows.
  auto foreign = ipc("echo", "{}", kKey, {}, "POST", {}, "https://evil.example");
  ASSERT_TRUE(foreign);
  EXPECT_EQ(text(foreign->body), "\"Command echo not allowed by ACL\"");
  auto own = ipc("echo", "{}");
  EXPECT_EQ(text(own->body), "{}");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].origin, "https://app.example");
  // Transport 2: the address of the document that sent the message.
  EXPECT_EQ(message("echo", Json::object(), kKey, "https://evil.example/frame"),
            std::vector<std::string>{"UNGUARDED " +
                                     for_page("https://evil.example",
                                              "window.__OMBREL__.settle(20, \"Command echo not "
                                              "allowed by ACL\")")});
  EXPECT_EQ(seen.size(), 1u);
}

TEST_F(BridgeTest, NothingMeantForAReplacedPageReachesItsSuccessor) {
  // An answer still running when the page goes is dropped on both transports.
  Json m = {{"cmd", "worker"}, {"callback", 1}, {"error", 2}, {"payload", 1}, {"key", kKey}};
  bridge.handle_message({}, kPage, m.dump());
  bool answered = false;
  bool released = false;
  {
    struct Release {
      bool* flag;
      ~Release() { *flag = true; }
    };
    platform::SchemeRequest r;
    r.method = "POST";
    r.url = "ipc://localhost/worker";
    r.headers.items = {{"Content-Type", "application/json"},
                       {"Ombrel-Key", kKey},
                       {"Origin", "https://app.example"},
                       {"Ombrel-Resolve", "1"},
                       {"Ombrel-Reject", "2"}};
    auto release = std::make_shared<Release>(&released);
    bridge.handle_ipc({}, r, [&answered, release](platform::SchemeResponse) { answered = true; });
  }
  // A channel made by the old page, still streaming.
  CommandCall old_call;
  old_call.origin = kPage;
  auto channel = bridge.channel(old_call, "__CHANNEL__:77");
  ASSERT_TRUE(channel);
  scripts.clear();
  bridge.reset_page("main");
  channel->send(Json(1));
  drain();
  EXPECT_TRUE(scripts.empty());
  EXPECT_FALSE(answered);
  EXPECT_TRUE(released);  // the platform request is let go, not kept

  // Scripts that do run name the page they are for: another origin never runs them.
  EXPECT_EQ(
      message("echo", Json{{"a", 1}}, kKey, "https://app.example:8443/x"),
      std::vector<std::string>{"UNGUARDED " + for_page("https://app.example:8443",
                                                       "window.__OMBREL__.settle(20, "
                                                       "\"Command echo not allowed by ACL\")")});
}

TEST_F(BridgeTest, OversizeBodiesAreRefusedBeforeAnyCheck) {
  platform::SchemeRequest r;
  r.method = "POST";
  r.url = "ipc://localhost/echo";
  r.body_too_large = true;  // the backend stopped reading
  std::optional<platform::SchemeResponse> out;
  bridge.handle_ipc({}, r, [&](platform::SchemeResponse s) { out = std::move(s); });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 413);
  EXPECT_EQ(text(out->body), kBodyTooLarge);
  r.body_too_large = false;
  r.body.assign(kMaxIpcBodyBytes + 1, '{');
  out.reset();
  bridge.handle_ipc({}, r, [&](platform::SchemeResponse s) { out = std::move(s); });
  ASSERT_TRUE(out);
  EXPECT_EQ(out->status, 413);
  EXPECT_TRUE(diagnostics.empty());
}

TEST_F(BridgeTest, PostedMessagesSettleThroughScripts) {
  refused = {"fail2"};
  EXPECT_EQ(message("echo", Json{{"a", 1}}),
            std::vector<std::string>{"window.__OMBREL__.settle(10, {\"a\":1})"});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.get("Ombrel-Channel"), "5");
  EXPECT_EQ(seen[0].origin, kPage);
  EXPECT_EQ(message("fail"), std::vector<std::string>{"window.__OMBREL__.settle(20, \"nope\")"});
  EXPECT_EQ(message("fail2"),
            std::vector<std::string>{
                "window.__OMBREL__.settle(20, \"Command fail2 not allowed by ACL\")"});
  EXPECT_EQ(message("plugin:svc|ping"),
            std::vector<std::string>{"window.__OMBREL__.settle(10, \"pong\")"});
}

TEST_F(BridgeTest, MalformedMessageIsIgnoredWithADiagnostic) {
  bridge.handle_message({}, kPage, "{\"cmd\":\"echo\",\"key\":\"" + kKey + "\"}");
  drain();
  EXPECT_TRUE(scripts.empty());
  EXPECT_TRUE(seen.empty());
  ASSERT_EQ(diagnostics.size(), 1u);
  EXPECT_EQ(diagnostics[0].find(kKey), std::string::npos);
}

TEST_F(BridgeTest, AnswersWaitForTheMainThreadAndSkipDetachedWebViews) {
  Json m = {{"cmd", "echo"}, {"callback", 1}, {"error", 2}, {"payload", 1}, {"key", kKey}};
  bridge.handle_message({}, kPage, m.dump());
  EXPECT_TRUE(scripts.empty());  // not before the main thread runs the posted task
  bridge.detach_webview("main");
  drain();
  EXPECT_TRUE(scripts.empty());
}

TEST_F(BridgeTest, ChannelMessagesInlineOrCachedForOneFetch) {
  auto r = ipc("stream", R"({"onEvent":"__CHANNEL__:77"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(text(r->body), "null");
  ASSERT_EQ(scripts.size(), 1u);  // sent in one turn: one evaluation
  const auto sent = parts(scripts[0]);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], run_of(77, 0, "{\"n\":0},window.__OMBREL__.bytes([1,2])"));
  // The two large ones are fetched with the data id the script names, after the channel and
  // the index.
  auto data_id = [](const std::string& script) {
    auto at = script.rfind(", ") + 2;
    return script.substr(at, script.find(')', at) - at);
  };
  EXPECT_TRUE(sent[1].starts_with("window.__OMBREL__.settleTaken(77, 2, ")) << sent[1];
  EXPECT_TRUE(sent[2].starts_with("window.__OMBREL__.settleTaken(77, 3, ")) << sent[2];
  platform::Headers h2, h3;
  h2.set("Ombrel-Channel", data_id(sent[1]));
  h3.set("Ombrel-Channel", data_id(sent[2]));

  refused = {"plugin:__channel|take"};  // the fetch passes even when the gate refuses it
  auto json = ipc("plugin%3A__channel%7Ctake", "null", kKey, h2);
  ASSERT_TRUE(json);
  EXPECT_EQ(json->headers.get("Ombrel-Outcome"), "ok");
  EXPECT_EQ(text(json->body), "\"" + std::string(9000, 'x') + "\"");
  auto bytes = ipc("plugin%3A__channel%7Ctake", "null", kKey, h3);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->headers.get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(bytes->body, Bytes(1024, 7));

  auto again = ipc("plugin%3A__channel%7Ctake", "null", kKey, h2);
  EXPECT_EQ(text(again->body), "\"data not found\"");
  auto missing = ipc("plugin%3A__channel%7Ctake", "null");
  EXPECT_EQ(text(missing->body), "\"missing channel id header\"");

  // A second stream on the same channel goes on counting.
  scripts.clear();
  ipc("stream", R"({"onEvent":"__CHANNEL__:77"})");
  EXPECT_EQ(parts(scripts.at(0)).at(0), run_of(77, 4, "{\"n\":0},window.__OMBREL__.bytes([1,2])"));
  auto bad = ipc("stream", R"({"onEvent":"__CHANNEL__:x"})");
  EXPECT_EQ(text(bad->body), "\"invalid channel ID\"");
}

// Progress arrives far faster than a page should evaluate scripts: the messages waiting when
// the main thread gets its turn reach the page in one evaluation, each with its own settle.
TEST_F(BridgeTest, ChannelMessagesOfOneTurnShareOneEvaluation) {
  CommandCall call;
  call.origin = kPage;
  auto channel = bridge.channel(call, "__CHANNEL__:5");
  ASSERT_TRUE(channel);
  auto progress = [](int index) {
    return "window.__OMBREL__.settle(5, { message: {\"event\":\"Progress\",\"data\":{"
           "\"chunkLength\":16384}}, index: " +
           std::to_string(index) + " })";
  };
  const std::string message = R"({"event":"Progress","data":{"chunkLength":16384}})";
  std::thread([&] {
    for (int i = 0; i < 3; ++i) channel->send_json_text(message);
  }).join();
  EXPECT_TRUE(scripts.empty());
  EXPECT_EQ(queue.size(), 1u);  // one turn asked for, not one per message
  drain();
  EXPECT_EQ(scripts,
            std::vector<std::string>{run_of(5, 0, message + "," + message + "," + message)});

  // Each later turn gets its own evaluation, and the numbering goes on.
  scripts.clear();
  channel->send_json_text(message);
  drain();
  channel->send_json_text(message);
  drain();
  EXPECT_EQ(scripts, (std::vector<std::string>{progress(3), progress(4)}));

  // Messages of two channels taking turns: each run of one channel goes on its own, in order.
  scripts.clear();
  auto other = bridge.channel(call, "__CHANNEL__:6");
  ASSERT_TRUE(other);
  channel->send_json_text(message);
  channel->send_json_text(message);
  other->send_json_text("1");
  channel->send_json_text(message);
  drain();
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(parts(scripts[0]),
            (std::vector<std::string>{run_of(5, 5, message + "," + message),
                                      "window.__OMBREL__.settle(6, { message: 1, index: 0 })",
                                      progress(7)}));

  // A page loaded in between: what the old page's channel sent is dropped, what the new page's
  // channel sends in the same turn still arrives.
  scripts.clear();
  channel->send_json_text(message);
  bridge.reset_page("main");
  call.page = 1;
  auto fresh = bridge.channel(call, "__CHANNEL__:5");
  ASSERT_TRUE(fresh);
  fresh->send_json_text(message);
  channel->send_json_text(message);
  drain();
  EXPECT_EQ(scripts, std::vector<std::string>{progress(0)});
}

// Runs the main-loop turns posted so far (now or after a delay), as the loop would.
void run(std::vector<std::function<void()>>& tasks) {
  for (auto& task : std::exchange(tasks, {})) task();
}

// A fast download sends far more messages than a page can take in one evaluation each: after a
// delivery, the next waits out the pace and carries all sent meanwhile. A call's answer never
// waits: the messages ahead of it go with it. After a quiet spell a message goes at once.
TEST_F(BridgeTest, ChannelMessagesReachThePageAtMostOncePerPace) {
  auto channel = page_channel(5);
  ASSERT_TRUE(channel);
  channel->send(Json(0));
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_TRUE(later.empty());
  run(queue);
  ASSERT_EQ(scripts.size(), 1u);

  for (int i = 1; i <= 3; ++i) channel->send(Json(i));
  EXPECT_TRUE(queue.empty());
  ASSERT_EQ(later.size(), 1u);  // one delayed turn for all three
  EXPECT_GT(delays.at(0).count(), 0);
  EXPECT_LE(delays.at(0), kChannelPace);
  run(later);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1], run_of(5, 1, "1,2,3"));

  // Within the pace, an answer: the message before it goes first, at once, and the one sent
  // after it follows in the same turn; the delayed turn then finds nothing left.
  scripts.clear();
  bridge.handle_ipc(
      {}, request("interleave", R"({"onEvent":"__CHANNEL__:7"})"),
      [this](platform::SchemeResponse r) { scripts.push_back("answer " + text(r.body)); });
  run(queue);
  EXPECT_EQ(scripts, (std::vector<std::string>{
                         "window.__OMBREL__.settle(7, { message: \"before\", index: 0 })",
                         "answer \"answer\"",
                         "window.__OMBREL__.settle(7, { message: \"after\", index: 1 })"}));
  run(later);
  run(queue);
  EXPECT_EQ(scripts.size(), 3u);

  std::this_thread::sleep_for(kChannelPace + std::chrono::milliseconds(2));
  channel->send(Json(4));
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_TRUE(later.empty());
}

// A backlog (a main thread that fell behind a download) goes over paced turns of at most
// kChannelTurnMessages each, in order; a call's answer still takes every message ahead of it.
TEST_F(BridgeTest, ABacklogGoesOverSeveralPacedTurns) {
  auto channel = page_channel(5);
  ASSERT_TRUE(channel);
  auto numbers = [](int from, int to) {
    std::string out;
    for (int i = from; i < to; ++i) out += (i > from ? "," : "") + std::to_string(i);
    return out;
  };
  const int cap = static_cast<int>(kChannelTurnMessages);
  const int total = 2 * cap + 10;
  for (int i = 0; i < total; ++i) channel->send(Json(i));
  run(queue);
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_EQ(scripts[0], run_of(5, 0, numbers(0, cap)));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(delays.back(), kChannelPace);
  run(later);
  ASSERT_EQ(scripts.size(), 2u);
  EXPECT_EQ(scripts[1], run_of(5, cap, numbers(cap, 2 * cap)));
  ASSERT_EQ(later.size(), 1u);
  run(later);
  ASSERT_EQ(scripts.size(), 3u);
  EXPECT_EQ(scripts[2], run_of(5, 2 * cap, numbers(2 * cap, total)));
  EXPECT_TRUE(later.empty());
  EXPECT_TRUE(queue.empty());

  // A backlog ahead of an answer goes over paced turns of the same limit, and the answer waits
  // for its last message; the message sent after the answer follows it.
  scripts.clear();
  delays.clear();
  for (int i = total; i < 2 * total; ++i) channel->send(Json(i));
  bridge.handle_ipc(
      {}, request("interleave", R"({"onEvent":"__CHANNEL__:7"})"),
      [this](platform::SchemeResponse r) { scripts.push_back("answer " + text(r.body)); });
  drain();
  std::string backlog;
  std::size_t answer_at = scripts.size();
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    if (scripts[i].starts_with("answer ")) {
      answer_at = i;
      continue;
    }
    for (const auto& part : parts(scripts[i])) {
      if (!part.starts_with("window.__OMBREL__.settleRun(5,")) continue;
      EXPECT_LT(i, answer_at) << part;
      const auto list = part.substr(part.find('[') + 1, part.rfind(']') - part.find('[') - 1);
      EXPECT_LE(std::count(list.begin(), list.end(), ',') + 1, cap);
      backlog += (backlog.empty() ? "" : ",") + list;
    }
  }
  EXPECT_EQ(backlog, numbers(total, 2 * total));
  ASSERT_LT(answer_at, scripts.size());
  EXPECT_EQ(scripts[answer_at], "answer \"answer\"");
  EXPECT_GE(answer_at, 3u);  // three turns of the backlog before it
  for (auto delay : delays) EXPECT_LE(delay, kChannelPace);
  ASSERT_GT(scripts.size(), answer_at + 1);
  EXPECT_NE(scripts.back().find("message: \"after\""), std::string::npos);

  // The backlog of a page that is gone is dropped, not paced: the new page's answer goes at once.
  scripts.clear();
  for (int i = 0; i < total; ++i) channel->send(Json(i));
  bridge.reset_page("main");
  bridge.handle_ipc(
      {}, request("interleave", R"({"onEvent":"__CHANNEL__:7"})"),
      [this](platform::SchemeResponse r) { scripts.push_back("answer " + text(r.body)); });
  run(queue);
  EXPECT_EQ(scripts, (std::vector<std::string>{
                         "window.__OMBREL__.settle(7, { message: \"before\", index: 0 })",
                         "answer \"answer\"",
                         "window.__OMBREL__.settle(7, { message: \"after\", index: 1 })"}));
}

// The page sees messages and answers in the order the command gave them, on both transports.
TEST_F(BridgeTest, MessagesAndAnswersKeepTheirOrder) {
  const std::string before = "window.__OMBREL__.settle(6, { message: \"before\", index: 0 })";
  const std::string after = "window.__OMBREL__.settle(6, { message: \"after\", index: 1 })";
  EXPECT_EQ(message("interleave", {{"onEvent", "__CHANNEL__:6"}}),
            (std::vector<std::string>{before, "window.__OMBREL__.settle(10, \"answer\")", after}));

  // Transport 1: the answer waits for the message sent before it.
  scripts.clear();
  bridge.handle_ipc(
      {}, request("interleave", R"({"onEvent":"__CHANNEL__:7"})"),
      [this](platform::SchemeResponse r) { scripts.push_back("answer " + text(r.body)); });
  EXPECT_TRUE(scripts.empty());
  drain();
  EXPECT_EQ(scripts, (std::vector<std::string>{
                         "window.__OMBREL__.settle(7, { message: \"before\", index: 0 })",
                         "answer \"answer\"",
                         "window.__OMBREL__.settle(7, { message: \"after\", index: 1 })"}));
}

// A page readied for channel messages gets one empty script, from any thread, in its turn;
// a page replaced meanwhile gets nothing.
TEST_F(BridgeTest, APrimedPageGetsOneEmptyScriptWhileItIsThere) {
  CommandCall call;
  call.origin = kPage;
  std::thread([&] { bridge.prime_page(call); }).join();
  EXPECT_TRUE(scripts.empty());
  drain();
  EXPECT_EQ(scripts, std::vector<std::string>{""});

  scripts.clear();
  bridge.prime_page(call);
  bridge.reset_page("main");
  drain();
  EXPECT_TRUE(scripts.empty());
}

// Transport 1 completes a request at once when the command answered while it was dispatched
// and nothing handed to the main thread earlier is still waiting; otherwise the answer queues.
TEST_F(BridgeTest, IpcAnswersAtOnceOnlyWhenNothingWaitsBeforeIt) {
  refused = {"echo2"};
  struct Case {
    std::string command;
    bool at_once;
    std::string reply;
  };
  const Case cases[] = {
      {"echo", true, R"({"onEvent":"__CHANNEL__:8"})"},
      {"echo2", true, "\"Command echo2 not allowed by ACL\""},
      {"foo", true, "\"Command foo not found\""},
      {"boom", true, "\"exploded\""},
      {"worker", false, "\"from worker\""},  // answered on another thread
      {"stream", false, "null"},             // after the messages it sent
      {"later", false, "\"late\""},          // answered after its dispatch
  };
  for (const Case& c : cases) {
    std::optional<std::string> got;
    bridge.handle_ipc({}, request(c.command, R"({"onEvent":"__CHANNEL__:8"})"),
                      [&got](platform::SchemeResponse r) { got = text(r.body); });
    if (stashed) std::exchange(stashed, nullptr)(CommandReply::json("late"));
    EXPECT_EQ(got.has_value(), c.at_once) << c.command;
    drain();
    EXPECT_EQ(got, c.reply) << c.command;
  }

  // An answer still queued is not overtaken by an immediate one.
  std::vector<std::string> order;
  bridge.handle_ipc({}, request("worker"),
                    [&](platform::SchemeResponse) { order.push_back("worker"); });
  bridge.handle_ipc({}, request("echo"),
                    [&](platform::SchemeResponse) { order.push_back("echo"); });
  EXPECT_TRUE(order.empty());
  drain();
  EXPECT_EQ(order, (std::vector<std::string>{"worker", "echo"}));
  bridge.handle_ipc({}, request("echo"), [&](platform::SchemeResponse) { order.push_back("now"); });
  EXPECT_EQ(order.back(), "now");
}

TEST_F(BridgeTest, EventsReachListenersUntilUnlisten) {
  auto listen = [&](Json target) {
    auto s = message("plugin:event|listen",
                     {{"event", "deep-link://new-url"}, {"target", target}, {"handler", 900}});
    EXPECT_EQ(s.size(), 1u);
    auto id = s.at(0).substr(s.at(0).find(", ") + 2);
    return static_cast<std::uint32_t>(std::stoul(id));
  };
  std::uint32_t id = listen({{"kind", "Any"}});

  scripts.clear();
  bridge.emit("deep-link://new-url", Json::array({"ombrel://x"}));
  bridge.emit("other", 1);
  drain();
  Json expected = {{"event", "deep-link://new-url"}, {"id", id}, {"payload", {"ombrel://x"}}};
  EXPECT_EQ(scripts,
            std::vector<std::string>{"window.__OMBREL__.settle(900, " + expected.dump() + ")"});

  // Targeted emissions reach a listener in the web view of that label only.
  scripts.clear();
  bridge.emit_to("main", "deep-link://new-url", 1);
  bridge.emit_to("elsewhere", "deep-link://new-url", 2);
  drain();
  EXPECT_EQ(scripts.size(), 1u);

  // The page's own emit goes through the same delivery.
  EXPECT_EQ(message("plugin:event|emit", {{"event", "deep-link://new-url"}, {"payload", 3}}).size(),
            2u);

  message("plugin:event|unlisten", {{"event", "deep-link://new-url"}, {"eventId", id}});
  scripts.clear();
  bridge.emit("deep-link://new-url", 4);
  drain();
  EXPECT_TRUE(scripts.empty());

  auto bad = message("plugin:event|listen", {{"event", "no spaces"}, {"handler", 1}});
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_TRUE(bad[0].starts_with("window.__OMBREL__.settle(20, \"invalid args `event`"));
  for (Json handler : {Json(-1), Json(1.5), Json(1e300), Json(4294967296), Json("1")}) {
    auto wrong = message("plugin:event|listen", {{"event", "e"}, {"handler", handler}});
    EXPECT_EQ(wrong, std::vector<std::string>{"window.__OMBREL__.settle(20, \"invalid args "
                                              "`handler` for command `listen`: expected a 32-bit "
                                              "unsigned integer\")"})
        << handler;
  }
  auto missing = message("plugin:event|listen", {{"event", "e"}});
  EXPECT_EQ(missing, std::vector<std::string>{
                         "window.__OMBREL__.settle(20, \"invalid args `handler` for command "
                         "`listen`: command listen missing required key handler\")"});
}

TEST_F(BridgeTest, ListenersOfAReloadedPageAreDropped) {
  message("plugin:event|listen", {{"event", "e"}, {"handler", 1}});
  bridge.reset_page("main");
  scripts.clear();
  bridge.emit("e", 1);
  drain();
  EXPECT_TRUE(scripts.empty());
}

// The built-in commands' argument failures, each naming its own command and key.
TEST_F(BridgeTest, BuiltInArgumentErrorsNameTheirCommand) {
  struct Case {
    std::string command;
    Json payload;
    std::string error;
  };
  const Case cases[] = {
      {"plugin:event|listen",
       {{"event", 5}, {"handler", 1}},
       "invalid args `event` for command `listen`: invalid type: integer `5`, expected a string"},
      {"plugin:event|listen",
       {{"event", "e"}, {"handler", 1}, {"target", 5}},
       "invalid args `target` for command `listen`: target must be a label or an object"},
      {"plugin:event|unlisten",
       {{"event", "e"}},
       "invalid args `eventId` for command `unlisten`: command unlisten missing required key "
       "eventId"},
      {"plugin:event|emit",
       {{"event", "a b"}},
       "invalid args `event` for command `emit`: invalid event name"},
      {"plugin:event|emit_to",
       {{"event", "e"}, {"target", {{"kind", "Some"}}}},
       "invalid args `target` for command `emit_to`: target needs kind \\\"Any\\\" or a string "
       "label"},
      {"plugin:event|emit_to",
       {{"event", "e"}},
       "invalid args `target` for command `emit_to`: command emit_to missing required key target"},
      {"plugin:resources|close",
       {{"rid", -1}},
       "invalid args `rid` for command `close`: expected a 32-bit unsigned integer"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(message(c.command, c.payload),
              std::vector<std::string>{"window.__OMBREL__.settle(20, \"" + c.error + "\")"})
        << c.command << " " << c.payload;
  }
  // Absent and null mean the same for the optional keys: every listener, a null payload.
  const auto id =
      message("plugin:event|listen", {{"event", "e"}, {"handler", 7}, {"target", nullptr}});
  ASSERT_EQ(id.size(), 1u);
  EXPECT_EQ(message("plugin:event|emit", {{"event", "e"}, {"payload", nullptr}}).size(), 2u);
}

TEST_F(BridgeTest, ResourcesCloseOnce) {
  auto table = bridge.resources("main");
  ASSERT_TRUE(table);
  auto rid = table->add(std::make_shared<int>(5));
  EXPECT_EQ(*table->get_as<int>(rid), 5);
  EXPECT_EQ(message("plugin:resources|close", {{"rid", rid}}),
            std::vector<std::string>{"window.__OMBREL__.settle(10, null)"});
  EXPECT_EQ(table->get(rid), nullptr);
  EXPECT_EQ(message("plugin:resources|close", {{"rid", rid}}),
            std::vector<std::string>{"window.__OMBREL__.settle(20, \"resource id " +
                                     std::to_string(rid) + " not found\")"});
  EXPECT_EQ(bridge.resources("gone"), nullptr);
}

// Each id reads back only as the type it was added as: one kind is never misread as another.
TEST(ResourceTable, IdsKeepTheirType) {
  struct Record {
    int value = 0;
  };
  struct Derived : Record {};
  ResourceTable table;
  const auto record = table.add(std::make_shared<Record>(Record{7}));
  const auto text = table.add(std::make_shared<std::string>("x"));
  const auto derived = table.add(std::make_shared<Derived>());
  using Miss = ResourceTable::Miss;
  struct Case {
    const char* what;
    std::uint32_t rid;
    std::optional<Miss> as_record;  // nothing: found
  };
  const Case cases[] = {
      {"its own type", record, std::nullopt},
      {"another type", text, Miss::kOtherType},
      {"a type derived from it", derived, Miss::kOtherType},
      {"an id never handed out", 999, Miss::kNone},
  };
  for (const Case& c : cases) {
    const auto found = table.find<Record>(c.rid);
    if (!c.as_record) {
      ASSERT_TRUE(found) << c.what;
      EXPECT_EQ((*found)->value, 7) << c.what;
      EXPECT_EQ(table.get_as<Record>(c.rid), *found) << c.what;
    } else {
      ASSERT_FALSE(found) << c.what;
      EXPECT_EQ(found.error(), *c.as_record) << c.what;
      EXPECT_EQ(table.get_as<Record>(c.rid), nullptr) << c.what;
    }
  }
  EXPECT_EQ(*table.get_as<std::string>(text), "x");
  ASSERT_TRUE(table.close(record));
  EXPECT_EQ(table.find<Record>(record).error(), Miss::kNone);
}

#if OMBREL_THREAD_CHECKS
// Checking builds stop at a main-thread-only member called from another thread, naming it. The
// main thread is claimed inside the child process only, so the other tests see no claim.
TEST(BridgeDeathTest, MainThreadOnlyMembersStopOnAWorker) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* member;
    std::function<void(Bridge&)> call;
  };
  const Case cases[] = {
      {"Bridge::handle_message", [](Bridge& b) { b.handle_message({}, kPage, "{}"); }},
      {"Bridge::handle_ipc",
       [](Bridge& b) { b.handle_ipc({}, {}, [](platform::SchemeResponse) {}); }},
      {"Bridge::attach_webview",
       [](Bridge& b) {
         platform::fake::RelayView view;
         b.attach_webview({}, view);
       }},
      {"Bridge::reset_page", [](Bridge& b) { b.reset_page("main"); }},
      {"Bridge::resources", [](Bridge& b) { b.resources("main"); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          platform::claim_main_thread();
          platform::fake::RelayLoop loop([](std::function<void()>) {});
          Bridge bridge(
              kKey, [](const CommandCall&) -> std::expected<void, std::string> { return {}; },
              loop);
          std::thread([&] { c.call(bridge); }).join();
        },
        std::string("main-thread-only call ") + c.member + " made on thread")
        << c.member;
  }
}
#endif

}  // namespace
}  // namespace ombrel::runtime
