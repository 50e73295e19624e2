// The Windows toast path as far as Wine goes: Wine has no toast service, so showing fails, but
// notify still answers null, and nothing crashes or hangs.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/fake/desktop.h"
#include "platform/windows/notifier.h"
#include "services/notification/notification.h"

namespace ombrel {
namespace {

TEST(ToastNotifier, FailsCleanlyWithoutAToastService) {
  platform::ToastNotifier notifier;
  auto toast =
      services::notification::make_toast({.title = "Hi", .body = "x", .sound = "Call3"}, "Ombrel");
  const auto start = std::chrono::steady_clock::now();
  auto shown = notifier.show(toast, "app.ombrel.desktop");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  ASSERT_FALSE(shown);
  EXPECT_FALSE(shown.error().empty());
  // A second attempt on the same thread behaves the same.
  EXPECT_FALSE(notifier.show(toast, services::notification::kPowerShellIdentity));
  // So does a tagged one: a summary that replaces its predecessor.
  auto summary = services::notification::fold_toast({.episode = 1, .count = 3, .titles = {"a"}});
  auto tagged = notifier.show(summary, "app.ombrel.desktop");
  ASSERT_FALSE(tagged);
  EXPECT_FALSE(tagged.error().empty());
}

TEST(ToastNotifier, NotifyAnswersNull) {
  platform::fake::FakeEventLoop loop;
  auto table = services::notification::commands({
      .notifier = std::make_shared<platform::ToastNotifier>(),
      .loop = &loop,
      .exe_dir = "C:\\Program Files\\Ombrel",
      .product_name = "Ombrel",
      .app_id = "app.ombrel.desktop",
  });
  std::vector<runtime::CommandReply> replies;
  runtime::CommandCall call;
  call.payload = runtime::Json{{"options", {{"title", "Hi"}, {"body", "x"}, {"sound", "Default"}}}};
  table.at("notify")(call, [&](runtime::CommandReply r) { replies.push_back(std::move(r)); });
  loop.run({});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(std::get<std::string>(replies[0].body), "null");
}

}  // namespace
}  // namespace ombrel
