// Clicks on notifications over a running application of fakes: the window comes up and the
// click reaches the page that made the notification, and only that page.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fake/desktop.h"
#include "platform/fake/notifier.h"
#include "services/notification/notification.h"
#include "src/lib/app.h"
#include "src/lib/main_window.h"
#include "tests/unit/bare_context.h"

namespace ombrel::services::notification {
namespace {

using platform::fake::FakeEventLoop;
using platform::fake::FakeNotifier;
using platform::fake::FakeShell;
using platform::fake::FakeTrayHost;
using platform::fake::FakeWindow;
using platform::fake::FakeWindowSystem;
using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;

constexpr char kClickScript[] = "{ message: {\"type\":\"click\"}";

class Harness {
 public:
  // Builds and runs the application with the notification service alone; `scenario` runs on
  // the main thread once the window exists, then the loop ends.
  int run(const std::function<void()>& scenario) {
    app::StartupOptions options;
    options.make_context = tests::bare_shell_context;
    options.make_commands = [](app::QuitHooks) { return runtime::CommandTable{}; };
    options.service_order = {"notification"};
    options.services["notification"] = [this] {
      runtime::Service service = factory({.notifier = notifier,
                                          .loop = &loop,
                                          .exe_dir = "C:\\Ombrel",
                                          .product_name = "Ombrel",
                                          .app_id = "app.ombrel.desktop",
                                          .link_scheme = "ombrel",
                                          .make_id = [this] { return next_id(); },
                                          .launch_files = launch_files(),
                                          .arguments = [this] { return args; }})();
      commands = service.commands;
      second_start = service.second_start;
      return service;
    };
    app::Application app({loop, windows, trays, shell, [](int) {}}, std::move(options));
    host = &app;
    loop.post([&] {
      scenario();
      loop.request_exit(0);
    });
    return app.run();
  }

  // A notification made by the page of `page` (its load), with a click channel `channel`.
  CommandReply notify(Json options, std::optional<std::string> channel, std::uint64_t page = 0,
                      std::string webview = "main") {
    CommandCall c;
    c.command = "plugin:notification|notify";
    c.origin = app::web_app_origin();
    c.webview_label = std::move(webview);
    c.page = page;
    Json payload{{"options", std::move(options)}};
    if (channel) payload["onClick"] = *channel;
    c.payload = std::move(payload);
    std::optional<CommandReply> reply;
    commands.at("notify")(c, [&](CommandReply r) { reply = std::move(r); });
    loop.settle();
    EXPECT_TRUE(reply);
    return reply.value_or(CommandReply::error("no answer"));
  }

  FakeWindow& window() { return *windows.windows.at(0); }
  // The page's scripts since `from` that deliver a click on `channel`.
  int clicks_to(std::uint32_t channel, std::size_t from = 0) {
    const auto& evaluated = window().view.evaluated;
    const std::string call = "settle(" + std::to_string(channel) + ", " + kClickScript;
    int n = 0;
    for (std::size_t i = from; i < evaluated.size(); ++i) {
      if (evaluated[i].find(call) != std::string::npos) ++n;
    }
    return n;
  }
  std::string activation_of(std::size_t shown) {
    return notifier->shown().at(shown).toast.activation_id;
  }
  void hide() {
    window().shown = false;
    window().calls.clear();
  }

  // The records' folder in memory (none unless `keep_launch`).
  LaunchFiles launch_files() {
    if (!keep_launch) return {};
    return {[] { return std::filesystem::path("/data"); },
            [this](const std::filesystem::path& p) -> std::expected<std::string, std::string> {
              std::lock_guard lock(files_mutex);
              auto it = files.find(p.string());
              if (it == files.end()) return std::unexpected("no file");
              return it->second;
            },
            [this](const std::filesystem::path& p, std::string_view text) {
              std::lock_guard lock(files_mutex);
              files[p.string()] = std::string(text);
              return std::expected<void, std::string>();
            }};
  }
  static std::string records_file() {
    return (std::filesystem::path("/data") / kLaunchRecordsFile).string();
  }
  std::vector<LaunchRecord> kept() {
    std::lock_guard lock(files_mutex);
    return read_launch_records(files[records_file()]);
  }
  std::string launch_click() {
    std::optional<CommandReply> reply;
    commands.at("launch_click")({}, [&](CommandReply r) { reply = std::move(r); });
    return reply ? std::get<std::string>(reply->body) : "no answer";
  }

  std::expected<std::string, std::string> next_id() {
    std::string id = std::to_string(++ids_);
    return std::string(32 - id.size(), '0') + id;
  }

  FakeEventLoop loop;
  FakeWindowSystem windows;
  FakeTrayHost trays;
  FakeShell shell;
  std::shared_ptr<FakeNotifier> notifier = std::make_shared<FakeNotifier>();
  runtime::CommandTable commands;
  std::function<void(runtime::ServiceHost&, const runtime::SecondStart&)> second_start;
  runtime::ServiceHost* host = nullptr;
  bool keep_launch = false;
  std::vector<std::string> args{"ombrel.exe"};
  std::mutex files_mutex;
  std::map<std::string, std::string> files;

 private:
  int ids_ = 0;
};

// A click brings the hidden window up (with the click's activation token) and runs the
// notification's own click handler in the page that made it, once.
TEST(NotificationClick, ShowsTheWindowAndReachesThePageThatMadeIt) {
  Harness h;
  h.run([&] {
    auto reply = h.notify({{"title", "Ann"}, {"body", "hi"}}, "__CHANNEL__:7");
    ASSERT_TRUE(reply.ok) << std::get<std::string>(reply.body);
    ASSERT_EQ(h.notifier->shown().size(), 1u);
    const std::string id = h.activation_of(0);
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(h.notifier->shown()[0].toast.launch_link, "ombrel://notification/" + id);
    EXPECT_NE(h.notifier->shown()[0].toast.document.find("launch=\"ombrel://notification/" + id +
                                                         "\" activationType=\"protocol\""),
              std::string::npos);

    h.hide();
    h.notifier->click(id, "wayland-token-1");
    h.loop.settle();
    EXPECT_EQ(h.window().calls,
              (std::vector<std::string>{"token wayland-token-1", "unminimize", "show", "focus"}));
    EXPECT_EQ(h.clicks_to(7), 1);
    // A second report of the same click (a toast's activation and its link) reaches the page
    // no more; the window still comes forward.
    h.notifier->click(id);
    h.loop.settle();
    EXPECT_EQ(h.clicks_to(7), 1);
  });
}

// A notification whose page was reloaded (or whose web view is gone) does nothing harmful:
// the window comes up, no page gets an event. Summaries lead to no page either.
TEST(NotificationClick, AReloadedPageGetsNothing) {
  Harness h;
  h.run([&] {
    ASSERT_TRUE(h.notify({{"title", "Old page"}}, "__CHANNEL__:3", 0).ok);
    const std::string old_id = h.activation_of(0);
    h.window().view.options.on_page_committed();  // the page reloads
    ASSERT_TRUE(h.notify({{"title", "New page"}}, "__CHANNEL__:3", 1).ok);
    const std::size_t before = h.window().view.evaluated.size();
    h.hide();
    h.notifier->click(old_id);
    h.notifier->click(kSummaryActivation);
    h.notifier->click("not-one-of-ours");
    h.loop.settle();
    EXPECT_EQ(h.clicks_to(3, before), 0);
    EXPECT_EQ(std::count(h.window().calls.begin(), h.window().calls.end(), "show"), 3);
    // The new page's own notification still leads to it.
    h.notifier->click(h.activation_of(1));
    h.loop.settle();
    EXPECT_EQ(h.clicks_to(3, before), 1);
  });
}

// A later notification with the same tag replaces the earlier one on the screen (the same
// short replace key) and takes its clicks; other tags and untagged ones stay apart.
TEST(NotificationClick, TagsReplaceAndTakeTheClick) {
  Harness h;
  h.run([&] {
    ASSERT_TRUE(h.notify({{"title", "1"}, {"tag", "chat-42"}}, "__CHANNEL__:1").ok);
    ASSERT_TRUE(h.notify({{"title", "2"}, {"tag", "chat-42"}}, "__CHANNEL__:2").ok);
    ASSERT_TRUE(h.notify({{"title", "3"}, {"tag", "chat-7"}}, "__CHANNEL__:3").ok);
    ASSERT_TRUE(h.notify({{"title", "4"}}, "__CHANNEL__:4").ok);
    ASSERT_TRUE(h.notify({{"title", "5"}, {"tag", std::string(300, 'x')}}, "__CHANNEL__:5").ok);
    auto shown = h.notifier->shown();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_FALSE(shown[0].toast.replace_key.empty());
    EXPECT_EQ(shown[0].toast.replace_key, shown[1].toast.replace_key);
    EXPECT_NE(shown[2].toast.replace_key, shown[0].toast.replace_key);
    EXPECT_TRUE(shown[3].toast.replace_key.empty());
    for (const auto& s : shown) EXPECT_LE(s.toast.replace_key.size(), 16u);
    for (std::size_t i = 0; i < shown.size(); ++i) h.notifier->click(h.activation_of(i));
    h.loop.settle();
    EXPECT_EQ(h.clicks_to(1), 0);  // replaced on the screen: its object gets no click
    for (std::uint32_t ch : {2u, 3u, 4u, 5u}) EXPECT_EQ(h.clicks_to(ch), 1) << ch;
  });
}

// The click's target is named by our own id only: the system's closing forgets it, and a
// link that names a notification we do not know does nothing; one we know leads to its page.
TEST(NotificationClick, LinksAndClosingAreJudgedByOurIds) {
  Harness h;
  h.run([&] {
    ASSERT_TRUE(h.notify({{"title", "a"}}, "__CHANNEL__:1").ok);
    ASSERT_TRUE(h.notify({{"title", "b"}}, "__CHANNEL__:2").ok);
    const std::string a = h.activation_of(0), b = h.activation_of(1);
    h.notifier->close(a);
    h.loop.settle();
    h.notifier->click(a);
    h.loop.settle();
    EXPECT_EQ(h.clicks_to(1), 0);

    auto start = [&](std::vector<std::string> args) {
      h.second_start(*h.host, {std::move(args), "C:\\", ""});
      h.loop.settle();
    };
    start({"ombrel.exe", "ombrel://notification/" + std::string(32, 'f')});
    start({"ombrel.exe", "ombrel://notification/" + b + "x"});
    start({"ombrel.exe", "https://notification/" + b});
    start({"ombrel.exe", "ombrel://notification/" + b, "extra"});
    EXPECT_EQ(h.clicks_to(2), 0);
    start({"ombrel.exe", "OMBREL://notification/" + b});
    EXPECT_EQ(h.clicks_to(2), 1);
  });
}

// Bad click channels are refused like any argument; a notification without one, or from a
// service without a host, still shows and leads nowhere.
TEST(NotificationClick, ChannelArgumentAndNoChannel) {
  Harness h;
  h.run([&] {
    auto bad = h.notify({{"title", "x"}}, "channel");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(std::get<std::string>(bad.body),
              Json("invalid args `onClick` for command `notify`: invalid channel string").dump());
    EXPECT_TRUE(h.notifier->shown().empty());
    ASSERT_TRUE(h.notify({{"title", "y"}}, std::nullopt).ok);
    ASSERT_EQ(h.notifier->shown().size(), 1u);
    EXPECT_TRUE(h.activation_of(0).empty());
    EXPECT_TRUE(h.notifier->shown()[0].toast.launch_link.empty());
  });
}

// Windows keeps each clickable notification's id, tag and title (never its body) for a click
// after the program ended; a click while it runs, or its link, forgets it; the newest few.
TEST(LaunchClick, RecordsKeptForAClickAfterTheProgramEnded) {
  Harness h;
  h.keep_launch = true;
  h.run([&] {
    auto first =
        h.notify({{"title", "Ann"}, {"tag", "chat-42"}, {"body", "secret"}}, "__CHANNEL__:1");
    ASSERT_TRUE(first.ok) << std::get<std::string>(first.body);
    ASSERT_TRUE(h.notify({{"title", "Bob"}}, std::nullopt).ok);  // no click: nothing kept
    ASSERT_TRUE(h.notify({{"body", "no title"}}, "__CHANNEL__:2").ok);
    auto kept = h.kept();
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], (LaunchRecord{h.activation_of(0), "chat-42", "Ann"}));
    EXPECT_EQ(kept[1], (LaunchRecord{h.activation_of(2), "", "Ombrel"}));
    EXPECT_EQ(h.files.begin()->second.find("secret"), std::string::npos);
    h.notifier->click(h.activation_of(0));
    h.loop.settle();
    EXPECT_EQ(h.kept().size(), 1u);
    for (int i = 0; i < 40; ++i)
      ASSERT_TRUE(h.notify({{"title", std::to_string(i)}}, "__CHANNEL__:3").ok);
    kept = h.kept();
    ASSERT_EQ(kept.size(), kMaxLaunchRecords);
    EXPECT_EQ(kept.back().title, "39");
    EXPECT_EQ(h.launch_click(), "null");  // this run was started by no click
  });
}

// Started by a toast's link: the first page that asks gets the notification's tag and title,
// once; a link naming a notification we never kept gives nothing.
TEST(LaunchClick, AStartByAKeptLinkIsHandedOverOnce) {
  const std::string id(32, 'a');
  struct Case {
    std::string link;
    std::string first;
  };
  const Case cases[] = {
      {"ombrel://notification/" + id, R"({"tag":"chat-42","title":"Ann"})"},
      {"ombrel://notification/" + std::string(32, 'b'), "null"},
      {"ombrel://chat/42", "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.link);
    Harness h;
    h.keep_launch = true;
    h.args = {"ombrel.exe", c.link};
    h.files[Harness::records_file()] =
        launch_records_text({{std::string(32, 'c'), "x", "Old"}, {id, "chat-42", "Ann"}});
    h.run([&] {
      EXPECT_EQ(h.launch_click(), c.first);
      EXPECT_EQ(h.launch_click(), "null");
      h.loop.settle();
      EXPECT_EQ(h.kept().size(), c.first == "null" ? 2u : 1u);
    });
  }
}

TEST(LaunchClick, RecordsTextReadsBackAndAnythingElseIsNone) {
  const std::vector<LaunchRecord> records = {{"a", "t", "Ann \"x\""}, {"b", "", ""}};
  EXPECT_EQ(read_launch_records(launch_records_text(records)), records);
  for (const char* bad : {"", "{}", "[1]", R"([{"id":"a","tag":"t"}])",
                          R"([{"id":1,"tag":"","title":""}])", "[", "null"}) {
    EXPECT_TRUE(read_launch_records(bad).empty()) << bad;
  }
}

TEST(ClickLink, OnlyOurFormWithAHexIdOfOurLength) {
  const std::string id(32, 'a');
  EXPECT_EQ(click_link("ombrel", id), "ombrel://notification/" + id);
  EXPECT_EQ(click_link_id({"x", click_link("ombrel", id)}, "ombrel"), id);
  const std::vector<std::vector<std::string>> refused = {
      {"x"},
      {"x", "ombrel://notification/" + std::string(31, 'a')},
      {"x", "ombrel://notification/" + std::string(32, 'A')},
      {"x", "ombrel://notification/" + std::string(31, 'a') + "/"},
      {"x", "ombrel://chat/" + std::string(32, 'a') + "aaaaaaaa"},
      {"x", "ombrelx//notification/" + id},
      {"x", "ombrel://notification/" + id, "y"},
  };
  for (const auto& args : refused) EXPECT_FALSE(click_link_id(args, "ombrel")) << args.back();
  EXPECT_FALSE(click_link_id({"x", click_link("ombrel", id)}, ""));
  auto drawn = random_click_id();
  ASSERT_TRUE(drawn);
  EXPECT_EQ(click_link_id({"x", click_link("ombrel", *drawn)}, "ombrel"), *drawn);
}

}  // namespace
}  // namespace ombrel::services::notification
