#include "runtime/args.h"

#include <gtest/gtest.h>

#include "runtime/bridge.h"

namespace ombrel::runtime {
namespace {

constexpr ArgList kArgs{"url", "with"};

TEST(DeclaredArgs, TheTableKeepsEachCommandsKeysAndTheHandlerStillRuns) {
  bool ran = false;
  CommandTable table;
  table["open"] = declare(kArgs, [&ran](const CommandCall&, Responder respond) {
    ran = true;
    respond(CommandReply::null());
  });
  table["plain"] = [](const CommandCall&, Responder) {};
  table["copy"] = table["open"];

  static_assert(kArgs["with"].name() == "with");
  EXPECT_EQ(declared_args(table["open"]), (std::vector<std::string_view>{"url", "with"}));
  EXPECT_EQ(declared_args(table["copy"]), declared_args(table["open"]));
  EXPECT_EQ(declared_args(table["plain"]), std::nullopt);
  table["copy"](CommandCall{}, [](CommandReply) {});
  EXPECT_TRUE(ran);

  Bridge bridge("k", nullptr, [](std::function<void()> task) { task(); });
  bridge.set_app_commands({{"plain", table["plain"]}});
  bridge.add_service("opener", {{"open", table["open"]}});
  auto list = bridge.command_list();
  EXPECT_EQ(list.at("plain"), std::nullopt);
  EXPECT_EQ(list.at("plugin:opener|open"), (std::vector<std::string_view>{"url", "with"}));
  EXPECT_EQ(list.at("plugin:event|emit_to"),
            (std::vector<std::string_view>{"target", "event", "payload"}));
}

}  // namespace
}  // namespace ombrel::runtime
