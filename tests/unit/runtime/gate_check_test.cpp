// The bridge with the program's real permission data: who may call, and what a refusal says.
#include <gtest/gtest.h>

#include "config/command_grants.h"
#include "ombrel/build_settings.h"
#include "runtime/bridge.h"

namespace ombrel::runtime {
namespace {

// Each row goes through the same check, built once over the real grant table. Most refused rows
// spoil a single part of a call that would otherwise pass: plain http, a subdomain, another window
// label, an unparsable address, a capital letter in the command.
TEST(GateCheck, BridgeAsksTheProgramsGateWithThePageUrl) {
  config::CommandGate gate(config::grant_table(config::main_capability()), {});
  GateCheck check = make_gate_check(gate);
  const std::string host = settings::kWebAppHost;
  struct Case {
    std::string command, window, page;
    bool admitted;
  };
  const Case cases[] = {
      {"session_get", "main", "https://" + host + "/chats", true},
      {"session_get", "main", "http://" + host + "/chats", false},
      {"session_get", "main", "https://sub." + host + "/", false},
      {"session_get", "other", "https://" + host + "/", false},
      {"session_get", "main", "canopy://localhost/index.html", true},
      {"session_get", "main", "not a url", false},
      {"Session_get", "main", "https://" + host + "/", false},
      {"plugin:window|set_title", "main", "https://" + host + "/", false},
  };
  for (const auto& c : cases) {
    CommandCall call;
    call.command = c.command;
    call.window_label = c.window;
    call.origin = c.page;
    auto result = check(call);
    EXPECT_EQ(result.has_value(), c.admitted) << c.command << " " << c.window << " " << c.page;
    // The error may only be read when there is no value. Its text names the command alone, so a
    // wrong window and a wrong page give the same message.
    if (!result) {
      EXPECT_EQ(result.error(), "Command " + c.command + " not allowed by ACL");
    }
  }
}

TEST(InvocationKey, TwentyZ85CharactersFreshEachTime) {
  auto a = make_invocation_key();
  auto b = make_invocation_key();
  // Stops the test here on failure, since the lines below dereference both results.
  ASSERT_TRUE(a && b);
  // Z85 writes 4 bytes as 5 characters, so 20 characters carry 16 bytes.
  EXPECT_EQ(a->size(), 20u);
  EXPECT_NE(*a, *b);
  const std::string_view z85 =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
  EXPECT_EQ(a->find_first_not_of(z85), std::string::npos) << *a;
}

}  // namespace
}  // namespace ombrel::runtime
