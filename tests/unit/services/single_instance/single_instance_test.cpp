/*
 * Checks how a second start hands its working directory, arguments and activation token to the
 * running instance. The first tests pin the byte format: fields joined by a bar, a NUL, then an
 * optional token record. The others build an application around a fake instance guard. As a second
 * start it sends one payload and ends; as the first it takes payloads through the guard's
 * receiver, passes them to its services and then raises the window.
 */
#include <gtest/gtest.h>

#include "platform/fake/desktop.h"
#include "platform/fake/instance.h"
#include "services/deep_link/deep_link.h"
#include "services/single_instance/single_instance.h"
#include "src/compose.h"
#include "tests/unit/bare_context.h"

namespace ombrel::services::single_instance {
namespace {

using platform::InstanceGuard;
using namespace std::string_literals;

TEST(HandoffPayload, EncodesTheBytesPeersExpect) {
  const HandoffPayload p{"C:\\Users\\a", {"C:\\Ombrel\\Ombrel.exe", "ombrel://chat/42"}, {}};
  // The length is given because the plain constructor would stop at the NUL: 48 bytes of text and
  // the NUL make 49. An empty payload still sends its NUL.
  EXPECT_EQ(p.encode(), std::string("C:\\Users\\a|C:\\Ombrel\\Ombrel.exe|ombrel://chat/42\0", 49));
  EXPECT_EQ(HandoffPayload{}.encode(), std::string("\0", 1));
}

TEST(HandoffPayload, DecodeTable) {
  struct Case {
    std::string bytes;
    std::string cwd;
    std::vector<std::string> args;
  };
  // The first field is the working directory and the others are arguments, with empty fields kept:
  // a||b| gives a, then an empty argument, b and another empty one. These fields end at the first
  // NUL or at the end of the bytes. Broken UTF-8 becomes U+FFFD, one for each bad byte here.
  const Case cases[] = {
      {std::string("/home/a|/opt/ombrel\0", 20), "/home/a", {"/opt/ombrel"}},
      {std::string("/home/a|/opt/ombrel|ombrel://x\0junk|more", 41),
       "/home/a",
       {"/opt/ombrel", "ombrel://x"}},
      // "|" in the working directory splits it.
      {"/tmp/a|b|/opt/ombrel|ombrel://chat/42", "/tmp/a", {"b", "/opt/ombrel", "ombrel://chat/42"}},
      {"|/opt/ombrel", "", {"/opt/ombrel"}},  // working directory unknown
      {"", "", {}},
      {"only", "only", {}},
      {"a||b|", "a", {"", "b", ""}},
      {"/h\xff\xfe|p\xc3", "/h\xEF\xBF\xBD\xEF\xBF\xBD", {"p\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const auto p = HandoffPayload::decode(c.bytes);
    EXPECT_EQ(p.working_directory, c.cwd);
    EXPECT_EQ(p.arguments, c.args);
  }
}

// The token rides after the NUL that ends what every earlier reader takes: those bytes are
// exactly what a start without a token sends, and a first instance of an earlier version
// reads up to that NUL only.
TEST(HandoffPayload, TheTokenFollowsTheBytesEarlierReadersTake) {
  const HandoffPayload with{"/home/a", {"/usr/bin/ombrel-desktop", "ombrel://chat/42"}, "tok-1"};
  const std::string legacy("/home/a|/usr/bin/ombrel-desktop|ombrel://chat/42\0", 49);
  const std::string bytes = with.encode();
  // The s suffix takes the literal's full length, so the NUL written inside it is compared too.
  EXPECT_EQ(bytes, legacy + "activation-token=tok-1\0"s);
  EXPECT_EQ(bytes.substr(0, bytes.find('\0') + 1), legacy);
  // The extra parentheses are needed: the preprocessor does not group by braces and would split
  // the argument at the commas.
  EXPECT_EQ((HandoffPayload{with.working_directory, with.arguments, {}}.encode()), legacy);
}

TEST(HandoffPayload, RoundTripsWithAndWithoutAToken) {
  // The edges are an empty working directory with no arguments, an empty last argument, and a
  // token of exactly kMaxActivationToken characters, which is still kept.
  const HandoffPayload cases[] = {
      {"/home/a", {"/opt/ombrel"}, ""},
      {"/home/a", {"/opt/ombrel", "ombrel://x"}, "wayland-7f3c9a"},
      {"", {}, "launcher-12-host_TIME4242"},
      {"/h", {"/opt/ombrel", ""}, std::string(kMaxActivationToken, 'k')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.activation_token);
    const auto back = HandoffPayload::decode(c.encode());
    EXPECT_EQ(back.working_directory, c.working_directory);
    EXPECT_EQ(back.arguments, c.arguments);
    EXPECT_EQ(back.activation_token, c.activation_token);
  }
}

TEST(HandoffPayload, TokenRecordTable) {
  const std::string head("/h|/opt/ombrel|ombrel://x\0", 26);
  struct Case {
    std::string records;
    std::string token;
  };
  // The first token that passes the check wins: after the bad one the reader goes on and finds
  // good, while after one it ignores two. A space, a control character, a non-ASCII byte or one
  // character over the limit makes a token invalid, which gives an empty token and leaves the
  // other fields intact.
  const Case cases[] = {
      {"", ""},  // an earlier version's start
      {"activation-token=abc\0"s, "abc"},
      {"activation-token=abc", "abc"},                // the last record's NUL missing
      {"colour=blue\0activation-token=t2\0"s, "t2"},  // unknown records skipped
      {"activation-token=\0"s, ""},
      {"activation-token=a b\0"s, ""},  // no launcher's token
      {"activation-token=\xc3\xa9\0"s, ""},
      {"activation-token="s + std::string(kMaxActivationToken + 1, 'k'), ""},
      {"activation-token=bad\x01\0activation-token=good\0"s, "good"},
      {"activation-token=one\0activation-token=two\0"s, "one"},
      {"junk|more\0"s, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.records);
    const auto p = HandoffPayload::decode(head + c.records);
    EXPECT_EQ(p.working_directory, "/h");
    // The records never add to the arguments the page may see.
    EXPECT_EQ(p.arguments, (std::vector<std::string>{"/opt/ombrel", "ombrel://x"}));
    EXPECT_EQ(p.activation_token, c.token);
  }
}

TEST(HandoffPayload, AnInvalidTokenIsNotSent) {
  for (const std::string& token :
       {"a\0b"s, std::string("tab\tx"), std::string(kMaxActivationToken + 1, 'k')}) {
    // The whole record is left out, so the bytes equal those of a start without a token. A NUL
    // inside a token would otherwise end its record early.
    EXPECT_EQ((HandoffPayload{"/h", {"/p"}, token}.encode()), "/h|/p\0"s);
  }
}

// Builds the application on fakes and records what it does. The callbacks read own_args and
// own_token through `this` when they are called, so a test sets these and the guard's role first,
// and the application must be destroyed before the fixture.
struct GuardFixture : ::testing::Test {
  platform::fake::FakeEventLoop loop;
  platform::fake::FakeWindowSystem windows;
  platform::fake::FakeTrayHost trays;
  platform::fake::FakeShell shell;
  std::vector<int> ended;
  std::shared_ptr<platform::fake::FakeInstanceGuard> guard =
      std::make_shared<platform::fake::FakeInstanceGuard>();
  std::vector<std::string> order;
  std::vector<std::string> own_args{"/opt/ombrel"};
  std::string own_token;
  std::vector<std::string> reported;

  std::unique_ptr<app::Application> make() {
    app::StartupOptions options;
    options.make_context = tests::bare_shell_context;
    options.report = [](std::string_view) {};
    std::map<std::string, runtime::ServiceFactory, std::less<>> services;
    services["single-instance"] = single_instance_service(
        {.guard = guard,
         .arguments = [this] { return own_args; },
         .working_directory = [] { return std::string("/home/a"); },
         .report = [this](std::string_view line) { reported.emplace_back(line); },
         .activation_token = [this] { return own_token; }});
    services["deep-link"] =
        deep_link::deep_link_service({{"ombrel"}, nullptr, [this] { return own_args; }, {}});
    // After the deep link: what it holds when each later start reaches the next service, and
    // how many window calls were made by then.
    services["notification"] = [this] {
      runtime::Service s;
      s.second_start = [this](runtime::ServiceHost&, const runtime::SecondStart& start) {
        order.push_back("links " + current().dump() + " cwd " + start.cwd + " window calls " +
                        std::to_string(windows.windows.at(0)->calls.size()));
      };
      return s;
    };
    // Logs its setup and its exit, which shows whether a start got this far.
    services["window-state"] = [this] {
      runtime::Service s;
      s.setup = [this](runtime::ServiceHost&) -> std::expected<void, std::string> {
        order.push_back("window-state set up");
        return {};
      };
      s.exit = [this](runtime::ServiceHost&) { order.push_back("window-state saved"); };
      return s;
    };
    options.services = std::move(services);
    // The map sorts by name; this list gives the order the services take instead, and the log
    // depends on it.
    options.service_order.assign(compose::kServiceOrder.begin(), compose::kServiceOrder.end());
    auto made = std::make_unique<app::Application>(
        app::Desktop{loop, windows, trays, shell, [this](int code) { ended.push_back(code); }},
        std::move(options));
    // Not owned: it stays valid while the caller keeps the returned pointer, and current() needs
    // it.
    application = made.get();
    return made;
  }

  // The deep link's get_current, as the page asks it.
  runtime::Json current() {
    // No loop is run here, so the handler has to answer before it returns. A missing handler or
    // answer yields a text, which fails a comparison with an array and shows the reason.
    const runtime::CommandHandler* get =
        application->bridge()->builtin_command("deep-link", "get_current");
    if (!get) return "no get_current";
    runtime::Json out = "no answer";
    (*get)(runtime::CommandCall{}, [&](runtime::CommandReply r) {
      out = runtime::Json::parse(std::get<std::string>(r.body));
    });
    return out;
  }

  app::Application* application = nullptr;
};

TEST_F(GuardFixture, ASecondStartHandsOverAndEndsWithoutAWindow) {
  guard->role = InstanceGuard::Role::Second;
  own_args = {"/opt/ombrel", "ombrel://chat/42"};
  auto app = make();
  app->run();
  // The test has to stop here if no exit code came, because front() on an empty vector is
  // undefined.
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.front(), 0);
  EXPECT_TRUE(reported.empty());
  // The text takes 7 + 1 + 11 + 1 + 16 bytes and the NUL makes 37; without a token no record
  // follows.
  EXPECT_EQ(guard->sent,
            std::vector<std::string>{std::string("/home/a|/opt/ombrel|ombrel://chat/42\0", 37)});
  // Later services never set up, so nothing of theirs runs at its exit either.
  EXPECT_EQ(std::count(order.begin(), order.end(), "window-state saved"), 0);
}

// Not retried, and not silent: the reason on standard error and a status that is not 0.
TEST_F(GuardFixture, AFailedHandoffEndsWithItsReasonAndAFailureStatus) {
  guard->role = InstanceGuard::Role::Second;
  guard->fail_send = "the first instance did not answer the handoff";
  auto app = make();
  app->run();
  ASSERT_FALSE(ended.empty());
  EXPECT_EQ(ended.front(), kHandoffFailedStatus);
  EXPECT_NE(kHandoffFailedStatus, 0);
  // The fake logs the attempt even when it fails, so one entry means one try.
  EXPECT_EQ(guard->sent.size(), 1u);
  EXPECT_EQ(reported, (std::vector<std::string>{
                          "the running instance did not take this start: the first instance "
                          "did not answer the handoff"}));
}

TEST_F(GuardFixture, TheFirstInstanceAnnouncesThenBringsTheWindowForward) {
  auto app = make();
  EXPECT_EQ(app->run(), 0);
  ASSERT_TRUE(guard->receiver);
  auto& main = *windows.windows.at(0);
  // Drops the calls made while starting, so the counts in the log begin at 0 and grow by three
  // with each start.
  main.calls.clear();
  guard->receiver(std::string("/tmp/x|/opt/ombrel|OMBREL://x\0", 29));
  guard->receiver("/tmp/a|b|/opt/ombrel|ombrel://chat/42");
  guard->receiver("/tmp/y|/opt/ombrel");
  // Each start reaches the services before the window comes forward for it.
  EXPECT_EQ(order, (std::vector<std::string>{"window-state set up", "window-state saved",
                                             R"(links ["ombrel://x"] cwd /tmp/x window calls 0)",
                                             R"(links ["ombrel://x"] cwd /tmp/a window calls 3)",
                                             R"(links ["ombrel://x"] cwd /tmp/y window calls 6)"}));
  EXPECT_EQ(current(), runtime::Json::array({"ombrel://x"}));
  EXPECT_EQ(main.calls.size(), 9u);  // unminimize, show, focus, three times
  EXPECT_EQ(guard->released, 1);
}

TEST_F(GuardFixture, ASecondStartHandsItsActivationTokenOver) {
  guard->role = InstanceGuard::Role::Second;
  own_token = "wayland-7f3c9a";
  auto app = make();
  app->run();
  EXPECT_EQ(guard->sent,
            std::vector<std::string>{"/home/a|/opt/ombrel\0activation-token=wayland-7f3c9a\0"s});
}

// The window gets the token before it is shown and focused, so that the compositor grants the
// focus; a start without one (or of an earlier version) changes nothing.
TEST_F(GuardFixture, TheFirstInstancePassesTheTokenToTheWindow) {
  auto app = make();
  EXPECT_EQ(app->run(), 0);
  auto& main = *windows.windows.at(0);
  main.calls.clear();
  guard->receiver("/tmp/x|/opt/ombrel|ombrel://chat/9\0activation-token=tok-9\0"s);
  EXPECT_EQ(main.calls, (std::vector<std::string>{"token tok-9", "unminimize", "show", "focus"}));
  EXPECT_EQ(current(), runtime::Json::array({"ombrel://chat/9"}));
  main.calls.clear();
  guard->receiver("/tmp/x|/opt/ombrel\0"s);
  // No token call this time: the one from the earlier start is not used again.
  EXPECT_EQ(main.calls, (std::vector<std::string>{"unminimize", "show", "focus"}));
}

TEST_F(GuardFixture, AnUnguardedStartRunsOn) {
  // Unlike a second start, this one records no exit code: run returns normally and the window has
  // been made.
  guard->role = InstanceGuard::Role::Unguarded;
  auto app = make();
  EXPECT_EQ(app->run(), 0);
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(windows.windows.size(), 1u);
}

TEST_F(GuardFixture, AFirstStartByALinkKeepsItForGetCurrent) {
  // No payload is received here; the link comes from the program's own arguments, so they are set
  // before the application is made.
  own_args = {"/opt/ombrel", "ombrel://chat/7"};
  auto app = make();
  EXPECT_EQ(app->run(), 0);
  EXPECT_EQ(current(), runtime::Json::array({"ombrel://chat/7"}));
}

}  // namespace
}  // namespace ombrel::services::single_instance
