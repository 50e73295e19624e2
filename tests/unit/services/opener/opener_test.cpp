/*
 * Checks which addresses a page may have opened and what it is told when one is turned down. The
 * table tests work without the command: read_open_request turns a payload into a request or an
 * argument error, and a scope then decides on the address and the optional program named beside
 * it. The OpenUrl fixture sends payloads through the registered command instead, with a fake shell
 * that records what was opened and a fake event loop that has to run before the reply arrives.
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
    ASSERT_TRUE(request) << request.error();
    auto decided = admit(scope, *request);
    EXPECT_EQ(decided ? *decided : "!" + decided.error(), c.outcome);
  }
}

TEST(UrlScope, DenyEntriesAndPrograms) {
  // An entry is a pattern and a program, and an entry without a program in `allow` covers just the
  // calls that name none. That is why ok.example passes alone and fails with "viewer". Deny wins
  // over allow: docs.example/secret/1 with "viewer" matches the second entry of both lists and is
  // refused.
  UrlScope scope{
      .allow = {{"https://*", {}}, {"https://docs.example/*", "viewer"}},
      .deny = {{"https://bad.example/*", {}}, {"https://docs.example/secret*", "viewer"}}};
  EXPECT_TRUE(scope.admits("https://ok.example/", std::nullopt));
  EXPECT_FALSE(scope.admits("https://bad.example/x", std::nullopt));
  EXPECT_TRUE(scope.admits("https://docs.example/a", "viewer"));
  EXPECT_FALSE(scope.admits("https://docs.example/secret/1", "viewer"));
  EXPECT_FALSE(scope.admits("https://ok.example/", "viewer"));
  EXPECT_FALSE(scope.admits("https://bad.example/x", "viewer"));  // denied for every program
  // With no entries at all the answer is no, so an address needs an allow entry to pass.
  EXPECT_FALSE(UrlScope{}.admits("https://ok.example/", std::nullopt));
}

TEST(OpenRequest, ArgumentErrors) {
  const std::string url = "invalid args `url` for command `open_url`: ";
  const std::string with = "invalid args `with` for command `open_url`: ";
  struct Case {
    runtime::Payload payload;
    std::string error;
  };
  // A JSON payload that is not an object reads like an object without the key, whereas raw bytes
  // get their own text. A null `url` is a type error, unlike a null `with`.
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
  // The callback writes into a local, so the loop must run before this returns. The reply has to
  // be absent before the run and present after it; the fallback error keeps a missing answer from
  // being dereferenced.
  CommandReply open(Json payload) {
    auto table = commands({.shell = &shell, .loop = &loop});
    std::optional<CommandReply> reply;
    CommandCall c;
    c.payload = std::move(payload);
    table.at("open_url")(c, [&reply](CommandReply r) { reply = std::move(r); });
    EXPECT_FALSE(reply);  // answered on a worker
    loop.run({});
    EXPECT_TRUE(reply);
    return reply.value_or(CommandReply::error("no reply"));
  }
  // Bodies are JSON text: success without a value reads null, and an error message carries its own
  // quotes.
  std::string body(const CommandReply& r) { return std::get<std::string>(r.body); }

  platform::fake::FakeShell shell;
  platform::fake::FakeEventLoop loop;
};

TEST_F(OpenUrl, AdmittedUrlsGoToTheDefaultHandler) {
  EXPECT_EQ(body(open({{"url", "https://example.com/x"}})), "null");
  EXPECT_EQ(shell.calls, std::vector<std::string>{"default https://example.com/x"});
}

// Both refusals go through the same shell, so the empty call list at the end covers the two of
// them.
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
  // The shell's own failure text becomes the error reply, even though the scope admitted the
  // address.
  shell.fail = "no handler for the scheme";
  auto reply = open({{"url", "tel:+1"}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(body(reply), "\"no handler for the scheme\"");
}

}  // namespace
}  // namespace ombrel::services::opener
