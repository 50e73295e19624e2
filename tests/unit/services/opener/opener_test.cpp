/*
 * Checks how an open_url call gets from its payload to the system shell: the payload is read into
 * a request, a scope admits or refuses it, and an admitted address goes to the default handler.
 * The first tests call the reading and deciding steps directly. The later ones go through the
 * command table with a fake shell and event loop, where the answers of admitted calls arrive once
 * the loop runs. The flood test also moves the clock by hand.
 */
#include "services/opener/opener.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/fake/desktop.h"

namespace ombrel::services::opener {
namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;

TEST(UrlScope, DecisionsAndTexts) {
  struct Case {
    Json payload;
    std::string outcome;  // the address handed on, or "!" + the refusal text
  };
  const Case cases[] = {
      {{{"url", "https://example.com/a?b#c"}}, "https://example.com/a?b#c"},
      {{{"url", "http://example.com"}}, "http://example.com/"},
      {{{"url", "HTTPS://Example.COM/x"}}, "https://example.com/x"},
      {{{"url", "mailto:someone@example.com"}}, "mailto:someone@example.com"},
      {{{"url", "tel:+123456"}}, "tel:+123456"},
      {{{"url", "https://example.com"}, {"with", "inAppBrowser"}}, "https://example.com/"},
      {{{"url", "https://example.com"}, {"with", nullptr}}, "https://example.com/"},
      {{{"url", "https://example.com"}, {"with", "sh"}},
       "!Not allowed to open url https://example.com with sh"},
      {{{"url", "mailto:x@y"}, {"with", "firefox"}},
       "!Not allowed to open url mailto:x@y with firefox"},
      {{{"url", "file:///etc/passwd"}}, "!Not allowed to open url file:///etc/passwd"},
      {{{"url", "javascript:alert(1)"}}, "!Not allowed to open url javascript:alert(1)"},
      {{{"url", "ombrel://chat/1"}}, "!Not allowed to open url ombrel://chat/1"},
      {{{"url", "ftp://example.com"}}, "!Not allowed to open url ftp://example.com"},
      {{{"url", "/etc"}}, "!Not allowed to open url /etc"},
      {{{"url", "https://"}}, "!Not allowed to open url https://"},
      {{{"url", ""}}, "!Not allowed to open url "},
  };
  const UrlScope scope = default_scope();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    auto request = read_open_request(c.payload);
    // Reading succeeds even for addresses refused later, because the scope decides in admit. The
    // test must stop here on failure, since the request is dereferenced next.
    ASSERT_TRUE(request) << request.error();
    auto decided = admit(scope, *request);
    EXPECT_EQ(decided ? *decided : "!" + decided.error(), c.outcome);
  }
}

TEST(UrlScope, DenyEntriesAndPrograms) {
  // Each entry pairs a pattern with a program, or with none for the default handler. Deny wins
  // over allow: docs.example/secret/1 fits the viewer's allowed pattern and is still refused.
  UrlScope scope{
      .allow = {{"https://*", {}}, {"https://docs.example/*", "viewer"}},
      .deny = {{"https://bad.example/*", {}}, {"https://docs.example/secret*", "viewer"}}};
  EXPECT_TRUE(scope.admits("https://ok.example/", std::nullopt));
  EXPECT_FALSE(scope.admits("https://bad.example/x", std::nullopt));
  EXPECT_TRUE(scope.admits("https://docs.example/a", "viewer"));
  EXPECT_FALSE(scope.admits("https://docs.example/secret/1", "viewer"));
  EXPECT_FALSE(scope.admits("https://ok.example/", "viewer"));
  EXPECT_FALSE(scope.admits("https://bad.example/x", "viewer"));  // denied for every program
  EXPECT_FALSE(UrlScope{}.admits("https://ok.example/", std::nullopt));
}

TEST(OpenRequest, ArgumentErrors) {
  const std::string url = "invalid args `url` for command `open_url`: ";
  const std::string with = "invalid args `with` for command `open_url`: ";
  struct Case {
    runtime::Payload payload;
    std::string error;
  };
  // A JSON value that is not an object is reported like an object without the key, while a bytes
  // payload gets a text of its own.
  const Case cases[] = {
      {Json::object(), url + "command open_url missing required key url"},
      {Json("https://x"), url + "command open_url missing required key url"},
      {runtime::Bytes{1},
       url + "command open_url expected a value for key url but the IPC call used a bytes payload"},
      {Json{{"url", nullptr}}, url + "invalid type: null, expected a string"},
      {Json{{"url", "https://x"}, {"with", 3}},
       with + "invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    auto request = read_open_request(c.payload);
    ASSERT_FALSE(request) << c.error;
    EXPECT_EQ(request.error(), c.error);
  }
}

class OpenUrl : public ::testing::Test {
 protected:
  CommandReply open(Json payload) {
    auto table = commands({.shell = &shell, .loop = &loop});
    std::optional<CommandReply> reply;
    CommandCall c;
    c.payload = std::move(payload);
    // The callback writes to a local by reference, so the loop has to run before this function
    // returns.
    table.at("open_url")(c, [&reply](CommandReply r) { reply = std::move(r); });
    EXPECT_FALSE(reply);  // answered on a worker
    loop.run({});
    EXPECT_TRUE(reply);
    return reply.value_or(CommandReply::error("no reply"));
  }
  // Bodies hold JSON text, so a refusal arrives with its quotes and a success without a value
  // reads null.
  std::string body(const CommandReply& r) { return std::get<std::string>(r.body); }

  platform::fake::FakeShell shell;
  platform::fake::FakeEventLoop loop;
};

TEST_F(OpenUrl, AdmittedUrlsGoToTheDefaultHandler) {
  EXPECT_EQ(body(open({{"url", "https://example.com/x"}})), "null");
  EXPECT_EQ(shell.calls, std::vector<std::string>{"default https://example.com/x"});
}

TEST_F(OpenUrl, RefusedUrlsOpenNothing) {
  auto reply = open({{"url", "https://example.com/x"}, {"with", "sh"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(body(reply), "\"Not allowed to open url https://example.com/x with sh\"");
  // A folder's path is no URL the scope admits: a page cannot open local folders.
  reply = open({{"url", std::filesystem::temp_directory_path().string()}});
  EXPECT_FALSE(reply.ok);
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(OpenUrl, SystemFailureIsTheAnswer) {
  shell.fail = "no handler for the scheme";
  auto reply = open({{"url", "tel:+1"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(body(reply), "\"no handler for the scheme\"");
}

// A flood of admitted addresses starts the default handler for a burst, then once a second;
// the rest are refused, those behind too many waiting ones at once. Refused addresses take
// nothing from the limit.
TEST(OpenUrlFlood, ABurstThenOneASecondAndTheRestRefused) {
  using namespace std::chrono_literals;
  platform::fake::FakeShell shell;
  platform::fake::FakeEventLoop loop;
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  // The clock reads `now` by reference, so time stands still during a flood and moves when a step
  // adds its wait.
  auto table = commands({.shell = &shell, .loop = &loop, .clock = [&now] { return now; }});
  struct Tally {
    int ok = 0, too_many = 0, other = 0, at_once = 0;
  };
  // `count` calls at once; each answer is sorted by its text.
  auto flood = [&](int count, const std::string& url) {
    // The callbacks share ownership of the tally, but `calling` is a local taken by reference, so
    // the answers must arrive before flood returns.
    auto tally = std::make_shared<Tally>();
    bool calling = true;
    for (int i = 0; i < count; ++i) {
      CommandCall c;
      c.payload = Json{{"url", url + std::to_string(i)}};
      table.at("open_url")(c, [tally, &calling](CommandReply r) {
        // Counts answers given inside the call itself. Such a refusal is counted in too_many as
        // well.
        if (calling) ++tally->at_once;
        const std::string text = std::get<std::string>(r.body);
        if (r.ok)
          ++tally->ok;
        else if (text == Json(kTooManyOpens).dump())
          ++tally->too_many;
        else
          ++tally->other;
      });
    }
    calling = false;
    loop.run({});
    return *tally;
  };
  struct Step {
    const char* what;
    std::chrono::milliseconds wait;
    int calls;
    std::string url;
    int opened, refused, at_once, other;
  };
  constexpr int kWaiting = static_cast<int>(kMaxOpensWaiting);
  // The steps share one limiter and must stay in this order. In the first, kWaiting calls are
  // queued and 300 - kWaiting refused at once; the loop then opens kOpenBurst of the queued ones
  // and refuses the others. A second later one call passes. The next second's token survives ten
  // ftp refusals, so the fourth step opens one address without waiting. After an hour the tokens
  // stop at kOpenBurst instead of reaching 3600.
  const Step steps[] = {
      {"300 at once", 0ms, 300, "https://example.com/", kOpenBurst, 300 - kOpenBurst,
       300 - kWaiting, 0},
      {"a second later", 1000ms, 10, "https://example.com/", 1, 9, 0, 0},
      {"refusals by scope take no token", 1000ms, 10, "ftp://example.com/", 0, 0, 0, 10},
      {"the token is still there", 0ms, 3, "https://example.com/", 1, 2, 0, 0},
      {"quiet for long: a burst, not more", 3600s, 20, "mailto:a@example.com?", kOpenBurst,
       20 - kOpenBurst, 0, 0},
  };
  std::size_t opened = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    now += step.wait;
    const Tally t = flood(step.calls, step.url);
    EXPECT_EQ(t.ok, step.opened);
    EXPECT_EQ(t.too_many, step.refused);
    EXPECT_EQ(t.at_once, step.at_once);
    EXPECT_EQ(t.other, step.other);
    opened += static_cast<std::size_t>(step.opened);
    // The shell's list is not cleared between steps, so a refused call that still reached the
    // shell would break this running total.
    EXPECT_EQ(shell.calls.size(), opened);
  }
  EXPECT_EQ(shell.calls.front(), "default https://example.com/0");  // the page's first ones
}

}  // namespace
}  // namespace ombrel::services::opener
