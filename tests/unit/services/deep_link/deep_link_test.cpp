/*
 * Checks how links with the program's own URL scheme reach the page and how that scheme is
 * registered with the system. A link comes as a command-line argument, from the first start or
 * handed over by a later one; a receiver keeps the latest, announces it, and get_current returns
 * it. Registration is tested first as plain data, once as registry entries and once as a desktop
 * entry, and then through the service's commands against a fake registrar. Command replies hold
 * JSON text, so expected strings carry their own quotes.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "config/app_config.h"
#include "platform/fake/instance.h"
#include "runtime/args.h"
#include "services/deep_link/deep_link.h"

namespace ombrel::services::deep_link {
namespace {

using runtime::Json;

TEST(DeepLinkSettings, ReadsTheBuiltInSchemeAndBothGroupForms) {
  EXPECT_EQ(configured_schemes(config::make_app_config().service_settings("deep-link")),
            std::vector<std::string>{"ombrel"});
  // Groups in an array are joined in their order, and an element that is no group, here the 3, is
  // skipped without an error. Only the desktop key counts, so settings with just a mobile group
  // give no schemes, as do absent settings.
  EXPECT_EQ(configured_schemes(
                Json::parse(R"({"desktop": [{"schemes": ["a", "b"]}, {"schemes": ["c"]}, 3]})")),
            (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(configured_schemes(std::nullopt).empty());
  EXPECT_TRUE(configured_schemes(Json::parse(R"({"mobile": {"schemes": ["x"]}})")).empty());
}

TEST(DeepLinkReceiver, ArgumentTable) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> announced;
  };
  const Case cases[] = {
      {{"/opt/ombrel"}, std::nullopt},
      {{"/opt/ombrel", "ombrel://chat/42"}, "ombrel://chat/42"},
      {{"/opt/ombrel", "OMBREL://x"}, "ombrel://x"},
      {{"/opt/ombrel", "--flag", "ombrel://chat/42"}, std::nullopt},
      {{"/opt/ombrel", "ombrel://chat/42", "more"}, std::nullopt},
      {{"/opt/ombrel", "https://ombrel.app/chats"}, std::nullopt},
      {{"/opt/ombrel", "ombrelx://y"}, std::nullopt},
      {{"/opt/ombrel", "not a url"}, std::nullopt},
      {{"/opt/ombrel", "ombrel:chat"}, "ombrel:chat"},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // A new receiver per row, since current() keeps the last link and would carry it into the rows
    // that expect none.
    DeepLinkReceiver receiver({"ombrel"});
    std::vector<Json> events;
    receiver.set_announce([&](const Json& urls) { events.push_back(urls); });
    EXPECT_EQ(receiver.handle_arguments(c.args), c.announced.has_value());
    if (c.announced) {
      // The announcement is an array even for a single link, the same shape get_current returns.
      EXPECT_EQ(events, std::vector<Json>{Json::array({*c.announced})});
      EXPECT_EQ(receiver.current(), std::vector<std::string>{*c.announced});
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_FALSE(receiver.current());
    }
  }
}

TEST(DeepLinkReceiver, EachLinkReplacesTheLastAndAForeignOneKeepsIt) {
  // No announce callback is set here, so the receiver must also take links when nobody listens.
  DeepLinkReceiver receiver({"ombrel"});
  receiver.handle_arguments({"p", "ombrel://a"});
  receiver.handle_arguments({"p", "ombrel://b"});
  receiver.handle_arguments({"p", "https://c"});
  EXPECT_EQ(receiver.current(), std::vector<std::string>{"ombrel://b"});
}

TEST(SchemeRegistration, RegistryEntriesAndTheCommandText) {
  const auto r = registration("ombrel", "C:\\Program Files\\Ombrel\\Ombrel.exe",
                              platform::SchemeRegistrar::Form::Registry);
  // Each row is key, value name and data, where an empty name means the key's default value. The
  // "URL Protocol" value has no data because its presence alone marks the key as a scheme. In the
  // command, Windows puts the link in place of %1, and the quotes keep a path with spaces in one
  // piece.
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"Software\\Classes\\ombrel", "", "URL:app.ombrel.desktop protocol"},
      {"Software\\Classes\\ombrel", "URL Protocol", ""},
      {"Software\\Classes\\ombrel\\DefaultIcon", "", "C:\\Program Files\\Ombrel\\Ombrel.exe,0"},
      {"Software\\Classes\\ombrel\\shell\\open\\command", "",
       "\"C:\\Program Files\\Ombrel\\Ombrel.exe\" \"%1\""},
  };
  // The sizes must match before the loop, which indexes the result by the length of the expected
  // list.
  ASSERT_EQ(r.registry.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(std::tie(r.registry[i].key, r.registry[i].name, r.registry[i].data), expected[i]);
  }
  EXPECT_EQ(r.command, "\"C:\\Program Files\\Ombrel\\Ombrel.exe\" \"%1\"");
}

TEST(SchemeRegistration, DesktopEntryQuotesThePath) {
  const auto r = registration("ombrel", "/opt/my \"odd\" $dir\\100%/ombrel-desktop",
                              platform::SchemeRegistrar::Form::DesktopEntry);
  EXPECT_EQ(r.mime_type, "x-scheme-handler/ombrel");
  // The name is the application id, the scheme and the suffix: app.ombrel.desktop, .ombrel,
  // .desktop.
  EXPECT_EQ(r.desktop_file_name, "app.ombrel.desktop.ombrel.desktop");
  // Two layers of escaping apply. Quoting puts a backslash before a quote, a dollar sign and a
  // backslash; the entry's string format then doubles each backslash. So a quote ends up with two
  // backslashes before it, and one backslash becomes four. A percent sign is doubled because a
  // single one starts a field code, as in the %u that takes the link.
  EXPECT_EQ(r.command, R"("/opt/my \\"odd\\" \\$dir\\\\100%%/ombrel-desktop" %u)");
  // The newlines on both sides make this match a whole line, so a key that merely ends in Exec,
  // such as TryExec, cannot satisfy it.
  EXPECT_NE(r.desktop_file.find("\nExec=" + r.command + "\n"), std::string::npos);
  EXPECT_NE(r.desktop_file.find("\nMimeType=x-scheme-handler/ombrel;\n"), std::string::npos);
  EXPECT_TRUE(r.desktop_file.starts_with("[Desktop Entry]\n"));
}

TEST(SchemeRegistration, OnlySchemeSyntaxIsAccepted) {
  EXPECT_TRUE(check_scheme("ombrel"));
  EXPECT_TRUE(check_scheme("web+ombrel.v2-x"));
  // The scheme becomes part of a registry key and of a file name, so a separator in it would move
  // the entry elsewhere. Digits, "+", "." and "-" are fine after the first letter, but a digit may
  // not come first.
  for (const char* bad : {"", "1ombrel", "ombrel\\..\\Software", "a/b", "a b", "ombrel:"}) {
    EXPECT_EQ(check_scheme(bad).error(), std::string("invalid URL scheme: \"") + bad + "\"");
  }
}

// A host that the hooks under test are handed and do not use.
struct UnusedHost : runtime::ServiceHost {
  void emit(std::string_view, const Json&) override {}
  std::shared_ptr<runtime::ResourceTable> resources(std::string_view) const override {
    return nullptr;
  }
  std::expected<runtime::Channel, std::string> channel(const runtime::CommandCall&,
                                                       std::string_view) const override {
    return std::unexpected("no channels here");
  }
  void prime_page(const runtime::CommandCall&) const override {}
  // These two return references and there is no object to refer to, so a hook that does use them
  // ends the run at once instead of going on with something invalid.
  platform::EventLoop& loop() override { std::abort(); }
  platform::WindowSystem& windows() override { std::abort(); }
  void second_start_arrived(const runtime::SecondStart&) override {}
  void exit_clean_up() override {}
  void end_now(int) override {}
  void end_process(int) override {}
};

struct ServiceFixture : ::testing::Test {
  UnusedHost host;
  std::shared_ptr<platform::fake::FakeSchemeRegistrar> registrar =
      std::make_shared<platform::fake::FakeSchemeRegistrar>();
  // The values are, in order, the schemes, the registrar, the first start's arguments and the
  // program's path. The registrar is shared so that a test can change what it has stored or make
  // it fail.
  runtime::Service service = deep_link_service(
      {{"ombrel"},
       registrar,
       [] { return std::vector<std::string>{}; },
       []() -> std::expected<std::string, std::string> { return "C:\\Ombrel\\Ombrel.exe"; }})();

  runtime::CommandReply call(const std::string& command, Json args = Json::object()) {
    runtime::CommandCall c;
    c.payload = std::move(args);
    runtime::CommandReply reply;
    // The callback writes to a local variable by reference, so the handler has to answer before it
    // returns; otherwise the caller sees a default reply.
    service.commands.at(command)(c, [&](runtime::CommandReply r) { reply = std::move(r); });
    return reply;
  }
  static std::string body(const runtime::CommandReply& r) { return std::get<std::string>(r.body); }
};

TEST_F(ServiceFixture, GetCurrentIsNullUntilALinkArrives) {
  EXPECT_EQ(body(call("get_current")), "null");
  service.second_start(host, {{"p", "ombrel://chat/42"}, "/home/a", ""});
  EXPECT_EQ(body(call("get_current")), R"(["ombrel://chat/42"])");
}

// Arguments another service claims (a click on a notification of ours) are not the page's
// links: neither at the start nor when a later start hands them over.
TEST(DeepLinkService, ClaimedArgumentsAreNeverAnnounced) {
  UnusedHost host;
  const std::string claimed = "ombrel://notification/1";
  // Both lambdas refer to the claimed link above, so it has to outlive the service.
  runtime::Service service = deep_link_service(
      {.schemes = {"ombrel"},
       .registrar = std::make_shared<platform::fake::FakeSchemeRegistrar>(),
       .arguments =
           [&] {
             return std::vector<std::string>{"p", claimed};
           },
       .executable = []() -> std::expected<std::string, std::string> { return "/ombrel"; },
       .claimed =
           [&](const std::vector<std::string>& args) {
             return args.size() == 2 && args[1] == claimed;
           }})();
  // The first start's arguments already hold the claimed link, so a service that ignored the claim
  // could answer with it right after this.
  ASSERT_TRUE(service.setup(host));
  auto current = [&] {
    runtime::CommandReply reply;
    service.commands.at("get_current")({}, [&](runtime::CommandReply r) { reply = std::move(r); });
    return std::get<std::string>(reply.body);
  };
  EXPECT_EQ(current(), "null");
  service.second_start(host, {{"p", claimed}, "/", ""});
  EXPECT_EQ(current(), "null");
  // An unclaimed link must still get through after two claimed ones; without this step a service
  // that dropped every link would pass.
  service.second_start(host, {{"p", "ombrel://chat/42"}, "/", ""});
  EXPECT_EQ(current(), R"(["ombrel://chat/42"])");
}

TEST_F(ServiceFixture, RegisterIsRegisteredUnregister) {
  EXPECT_EQ(body(call("is_registered", {{"protocol", "ombrel"}})), "false");
  EXPECT_EQ(body(call("register", {{"protocol", "ombrel"}})), "null");
  EXPECT_EQ(body(call("is_registered", {{"protocol", "ombrel"}})), "true");
  // Another program's command does not count.
  registrar->written["ombrel"].command = "\"C:\\Other.exe\" \"%1\"";
  // The answer depends on the stored command, which has to be the one for C:\Ombrel\Ombrel.exe; an
  // entry for the scheme is not enough.
  EXPECT_EQ(body(call("is_registered", {{"protocol", "ombrel"}})), "false");
  EXPECT_EQ(body(call("unregister", {{"protocol", "ombrel"}})), "null");
  EXPECT_TRUE(registrar->written.empty());

  registrar->fail = "Access is denied. (os error 5)";
  auto failed = call("register", {{"protocol", "ombrel"}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(body(failed), "\"Access is denied. (os error 5)\"");
  // The registrar is still set to fail, yet this call and the next one report their own errors:
  // the checks of scheme and arguments come before the registrar's result.
  EXPECT_EQ(body(call("unregister", {{"protocol", ""}})), "\"invalid URL scheme: \\\"\\\"\"");
  EXPECT_EQ(body(call("register")),
            "\"invalid args `protocol` for command `register`: command register missing "
            "required key protocol\"");
}

TEST_F(ServiceFixture, TheSchemeCommandsDeclareAndNameTheirProtocol) {
  for (const std::string command : {"register", "unregister", "is_registered"}) {
    SCOPED_TRACE(command);
    // The declared names have to agree with what the handler reads, so the same command is also
    // called with a number and must name protocol in its error.
    EXPECT_EQ(runtime::declared_args(service.commands.at(command)),
              std::vector<std::string_view>{"protocol"});
    EXPECT_EQ(body(call(command, {{"protocol", 7}})),
              "\"invalid args `protocol` for command `" + command +
                  "`: invalid type: integer `7`, expected a string\"");
  }
  // A command without arguments declares nothing at all, which differs from an empty list.
  EXPECT_EQ(runtime::declared_args(service.commands.at("get_current")), std::nullopt);
}

}  // namespace
}  // namespace ombrel::services::deep_link
