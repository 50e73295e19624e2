// The updater's page commands over a running application of fakes: the loop's workers are
// real threads, so what a command does on a worker and what it hands to the main thread are
// both seen.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <random>

#include "base/base64.h"
#include "platform/fake/desktop.h"
#include "runtime/wire.h"
#include "services/updater/updater.h"
#include "src/lib/app.h"
#include "src/lib/main_window.h"
#include "tests/unit/bare_context.h"
#include "tests/unit/services/updater/scripted_http.h"

namespace ombrel::services::updater {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using platform::fake::FakeEventLoop;
using platform::fake::FakeShell;
using platform::fake::FakeTrayHost;
using platform::fake::FakeWindowSystem;
using runtime::CommandCall;
using runtime::CommandReply;
using tests::Reply;
using tests::ScriptedHttp;

constexpr char kEndpoint[] = "https://updates.test/latest.json";
constexpr char kPackageUrl[] = "https://cdn.test/Ombrel-1.2.0-setup.exe";

std::string vector_file(const std::string& name) {
  std::ifstream in(std::string(OMBREL_SOURCE_DIR) + "/tests/unit/services/updater/vectors/" + name,
                   std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
std::string b64(const std::string& s) {
  return base::base64_encode(std::vector<std::uint8_t>(s.begin(), s.end()));
}
// The page's header list: [[name, value]].
Json headers(const std::string& name, const std::string& value) {
  return Json::array({Json::array({name, value})});
}
Reply manifest(const Json& json) { return {200, {}, {json.dump()}, std::nullopt}; }
Json release(const std::string& version = "1.2.0") {
  return {{"version", version},
          {"url", kPackageUrl},
          {"signature", b64(vector_file("installer.minisig"))}};
}
std::string text(const CommandReply& reply) {
  return std::holds_alternative<std::string>(reply.body) ? std::get<std::string>(reply.body)
                                                         : "<bytes>";
}

// What the installer launcher saw when it was called.
struct Launch {
  std::string program, parameters;
  bool on_main_thread = false;
  bool window_shown = true;
  std::size_t trays_removed = 0;
};

// An application of fakes with the updater as its one service (beside a recorder of the exit
// clean-up), and the updater's commands to call as the bridge would.
class Harness {
 public:
  // `can_launch`: the system starts installers (Windows); otherwise it has no way to (Linux).
  explicit Harness(bool can_launch = false) : can_launch_(can_launch) {
    std::random_device random;
    temp_ = fs::temp_directory_path() / ("ombrel-updater-commands-" + std::to_string(random()));
    fs::create_directories(temp_);
    http->replies[kEndpoint] = manifest(release());
    http->replies[kPackageUrl] = {200, {}, {package}, std::nullopt};
  }
  ~Harness() {
    std::error_code ec;
    fs::remove_all(temp_, ec);
  }

  // Builds and runs the application; `scenario` runs on the main thread once it is set up,
  // then the loop is asked to end.
  int run(const std::function<void()>& scenario) {
    app::StartupOptions options;
    options.make_context = tests::bare_shell_context;
    options.make_commands = [](app::QuitHooks) { return runtime::CommandTable{}; };
    options.service_order = {"updater", "window-state"};
    options.services["updater"] = [this] {
      runtime::Service service = make_service(deps());
      commands_ = service.commands;
      return service;
    };
    options.services["window-state"] = [this] {
      runtime::Service recorder;
      recorder.exit = [this](runtime::ServiceHost&) {
        std::lock_guard lock(mutex_);
        exits_on_main.push_back(loop.on_main_thread());
      };
      return recorder;
    };
    options.report = [this](std::string_view line) { reported.emplace_back(line); };
    app::Application app({loop, windows, trays, shell,
                          [this](int code) {
                            std::lock_guard lock(mutex_);
                            ended.push_back(code);
                          }},
                         std::move(options));
    loop.post([&] {
      scenario();
      loop.request_exit(0);
    });
    return app.run();
  }

  // Calls `command` as the page would and waits for its answer, running what its worker
  // hands to the main thread meanwhile. Main thread.
  CommandReply call(const std::string& command, Json payload) {
    CommandCall c;
    c.command = "plugin:updater|" + command;
    c.origin = app::web_app_origin();
    c.payload = std::move(payload);
    std::optional<CommandReply> reply;
    bool answered_on_main = false;
    commands_.at(command)(c, [&](CommandReply r) {
      std::lock_guard lock(mutex_);
      if (reply) return;
      answered_on_main = loop.on_main_thread();
      reply = std::move(r);
    });
    loop.settle();
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(reply) << command << " gave no answer";
    // Arguments are refused at once; the work itself runs on a worker.
    if (reply && reply->ok) {
      EXPECT_FALSE(answered_on_main) << command;
    }
    return reply.value_or(CommandReply::error("no answer"));
  }

  // Calls `command` for `page` as the page would, without waiting: `done` gets the answer on
  // whichever thread gives it. Main thread.
  void start(const std::string& command, Json payload, std::uint64_t page,
             std::function<void(CommandReply)> done) {
    CommandCall c;
    c.command = "plugin:updater|" + command;
    c.origin = app::web_app_origin();
    c.webview_label = "main";
    c.page = page;
    c.payload = std::move(payload);
    commands_.at(command)(c, std::move(done));
  }

  // A found update's resource id and a downloaded package's.
  std::uint32_t checked() {
    auto reply = call("check", Json::object());
    EXPECT_TRUE(reply.ok) << text(reply);
    return Json::parse(text(reply)).value("rid", 0u);
  }
  std::uint32_t downloaded(std::uint32_t update) {
    auto reply = call("download", {{"rid", update}, {"onEvent", "__CHANNEL__:1"}});
    EXPECT_TRUE(reply.ok) << text(reply);
    return reply.ok ? Json::parse(text(reply)).get<std::uint32_t>() : 0;
  }

  bool window_shown() { return windows.windows.at(0)->visible(); }

  FakeEventLoop loop;
  FakeWindowSystem windows;
  FakeTrayHost trays;
  FakeShell shell;
  std::shared_ptr<ScriptedHttp> http = std::make_shared<ScriptedHttp>();
  std::string package = vector_file("installer.bin");
  std::vector<std::string> reported;
  // Written from workers; read once they are done.
  std::vector<int> ended;
  std::vector<bool> exits_on_main;
  std::vector<Launch> launches;

 private:
  ServiceDeps deps() {
    ServiceDeps d;
    d.settings = Json{{"endpoints", {kEndpoint}}, {"pubkey", b64(vector_file("install.pub"))}};
    d.environment.current_version = "1.1.0";  // older than the releases served below
    d.environment.args = {"C:\\Ombrel\\ombrel.exe"};
    d.environment.temp_root = temp_;
    d.http = http;
    if (can_launch_) {
      d.programs.launch_installer = [this](const std::string& program,
                                           const std::string& parameters) {
        Launch seen{program, parameters, loop.on_main_thread()};
        if (seen.on_main_thread) {
          seen.window_shown = window_shown();
          seen.trays_removed = trays.removed.size();
        }
        std::lock_guard lock(mutex_);
        launches.push_back(seen);
        return std::expected<void, std::string>();
      };
    }
    return d;
  }

  bool can_launch_;
  fs::path temp_;
  std::mutex mutex_;
  runtime::CommandTable commands_;
};

// The exit clean-up (windows hidden, tray icons removed, services' exit hooks) and the
// installer's start run on the main thread while the worker waits; where no installer can be
// started the install is refused before any of it, and the program stays on the screen.
TEST(UpdaterInstall, CleanUpAndLaunchOnTheMainThreadOrRefusedBeforeTheCleanUp) {
  struct Case {
    const char* command;
    bool can_launch;
  };
  const Case cases[] = {
      {"install", true},
      {"download_and_install", true},
      {"install", false},
      {"download_and_install", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) +
                 (c.can_launch ? " (installers start)" : " (they cannot)"));
    Harness h(c.can_launch);
    std::optional<CommandReply> reply;
    bool shown_after = false;
    std::size_t trays_after = 0;
    const int code = h.run([&] {
      const std::uint32_t update = h.checked();
      if (std::string_view(c.command) == "install") {
        reply = h.call("install", {{"updateRid", update}, {"bytesRid", h.downloaded(update)}});
      } else {
        reply = h.call("download_and_install", {{"rid", update}, {"onEvent", "__CHANNEL__:2"}});
      }
      shown_after = h.window_shown();
      trays_after = h.trays.removed.size();
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(reply);
    ASSERT_EQ(h.trays.created.size(), 2u);
    if (c.can_launch) {
      EXPECT_TRUE(reply->ok) << text(*reply);
      ASSERT_EQ(h.launches.size(), 1u);
      const Launch& launch = h.launches[0];
      EXPECT_TRUE(launch.on_main_thread);
      EXPECT_FALSE(launch.window_shown);
      EXPECT_EQ(launch.trays_removed, 2u);
      EXPECT_TRUE(launch.program.ends_with("Ombrel-1.2.0-installer.exe")) << launch.program;
      EXPECT_TRUE(fs::exists(launch.program));
      // The updater's and the recorder's exit hooks ran once, on the main thread, before the
      // launch; the process was then ended with 0.
      EXPECT_EQ(h.exits_on_main, (std::vector<bool>{true}));
      EXPECT_EQ(h.ended, std::vector<int>{0});
      EXPECT_GE(h.http->cancelled.load(), 1);
    } else {
      EXPECT_FALSE(reply->ok);
      EXPECT_EQ(text(*reply), Json(kCannotStartInstallers).dump());
      EXPECT_TRUE(shown_after);
      EXPECT_EQ(trays_after, 0u);
      EXPECT_TRUE(h.ended.empty());
      // Only the normal exit at the end cleaned up.
      EXPECT_EQ(h.exits_on_main, (std::vector<bool>{true}));
    }
    EXPECT_TRUE(h.reported.empty());
  }
}

TEST(UpdaterCommands, CheckAnswersAndErrors) {
  struct Case {
    const char* what;
    Json payload;
    std::optional<Reply> endpoint;  // replaces the release
    std::string answer;             // "update", "null" or the error's text
  };
  const Case cases[] = {
      {"a release", Json::object(), std::nullopt, "update"},
      {"no content: no update", Json::object(), Reply{204, {}, {}, std::nullopt}, "null"},
      {"the same version", Json::object(), manifest(release("1.1.0")), "null"},
      {"a transport failure", Json::object(), Reply{0, {}, {}, "timed out"}, "timed out"},
      {"not found", Json::object(), Reply{404, {}, {"x"}, std::nullopt}, kNoValidRelease},
      {"timeout of the wrong type",
       {{"timeout", "5"}},
       std::nullopt,
       "invalid args `timeout` for command `check`: invalid type: string, expected u64"},
      {"headers that are no list",
       {{"headers", {{"a", "b"}}}},
       std::nullopt,
       "invalid args `headers` for command `check`: invalid type: map, expected a sequence"},
      {"a bad header name",
       {{"headers", headers("a b", "c")}},
       std::nullopt,
       "invalid HTTP header name"},
      {"a bad header value",
       {{"headers", headers("a", "c\nd")}},
       std::nullopt,
       "failed to parse header value"},
      {"a proxy that is no URL",
       {{"proxy", "not a url"}},
       std::nullopt,
       "relative URL without a base"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h;
    if (c.endpoint) h.http->replies[kEndpoint] = *c.endpoint;
    std::optional<CommandReply> reply;
    std::vector<std::string> scripts;
    h.run([&] {
      reply = h.call("check", c.payload);
      scripts = h.windows.windows.at(0)->view.evaluated;
    });
    ASSERT_TRUE(reply);
    // A found update readies the page for its download's progress messages; nothing else
    // runs a script in the page.
    const std::string primer = runtime::for_page(app::web_app_origin(), "");
    EXPECT_EQ(scripts,
              c.answer == "update" ? std::vector<std::string>{primer} : std::vector<std::string>{});
    if (c.answer == "update") {
      ASSERT_TRUE(reply->ok) << text(*reply);
      const Json metadata = Json::parse(text(*reply));
      EXPECT_GT(metadata.at("rid").get<std::uint32_t>(), 0u);
      EXPECT_EQ(metadata.at("version"), "1.2.0");
      EXPECT_EQ(metadata.at("currentVersion"), "1.1.0");
    } else if (c.answer == "null") {
      EXPECT_TRUE(reply->ok);
      EXPECT_EQ(text(*reply), "null");
    } else {
      EXPECT_FALSE(reply->ok);
      EXPECT_EQ(text(*reply), Json(c.answer).dump());
    }
  }
}

// A page's update requests that hang on a server it names are bounded: past the bound its
// next one is refused at once, on the calling thread; another page keeps its own share, and a
// request that ended gives its slot back. They run on the remote workers only.
TEST(UpdaterCommands, RequestsInFlightAreBoundedPerPage) {
  Harness h;
  std::promise<void> release;
  std::mutex mutex;
  std::vector<std::pair<std::uint64_t, CommandReply>> answers;  // in the order they came
  auto recorder = [&](std::uint64_t page) {
    return [&, page](CommandReply reply) {
      std::lock_guard lock(mutex);
      answers.emplace_back(page, std::move(reply));
    };
  };
  auto answered = [&] {
    std::lock_guard lock(mutex);
    return answers.size();
  };
  h.run([&] {
    constexpr std::uint64_t kPage = 0, kOther = 1;  // the caller's page, then its reload
    const std::uint32_t rid = h.checked();
    const Json check = {{"proxy", "http://127.0.0.1:9/"}};
    const Json download = {{"rid", rid}, {"onEvent", "__CHANNEL__:1"}};
    const int spawned = h.loop.remote_spawns;
    h.http->hold = release.get_future().share();  // no request in flight: safe to set
    for (const Json* payload : {&check, &check, &download, &download})
      h.start(payload == &check ? "check" : "download", *payload, kPage, recorder(kPage));
    static_assert(kMaxUpdateRequestsPerPage == 4);
    EXPECT_EQ(answered(), 0u);
    for (const char* command : {"check", "download", "download_and_install"}) {
      SCOPED_TRACE(command);
      const std::size_t before = answered();
      h.start(command, std::string(command) == "check" ? check : download, kPage, recorder(kPage));
      ASSERT_EQ(answered(), before + 1);  // at once, before any worker
      std::lock_guard lock(mutex);
      EXPECT_FALSE(answers.back().second.ok);
      EXPECT_EQ(text(answers.back().second), Json(kTooManyUpdateRequests).dump());
    }
    const std::size_t refused = answered();
    h.start("check", check, kOther, recorder(kOther));  // the reloaded page has its own share
    EXPECT_EQ(answered(), refused);
    EXPECT_EQ(h.loop.remote_spawns - spawned, 5);

    release.set_value();
    h.loop.settle();
    EXPECT_EQ(answered(), refused + 5);
    // The slots are back: the page may check again.
    h.start("check", check, kPage, recorder(kPage));
    h.loop.settle();
    std::lock_guard lock(mutex);
    ASSERT_EQ(answers.size(), refused + 6);
    EXPECT_TRUE(answers.back().second.ok) << text(answers.back().second);
  });
}

TEST(UpdaterCommands, CheckSendsThePagesHeadersAndTimeout) {
  Harness h;
  h.run([&] {
    auto reply = h.call("check", {{"headers", headers("X-Channel", "beta")}, {"timeout", 1500u}});
    EXPECT_TRUE(reply.ok) << text(reply);
  });
  ASSERT_EQ(h.http->requests.size(), 1u);
  EXPECT_EQ(h.http->requests[0].headers.get("X-Channel"), "beta");
  EXPECT_EQ(h.http->requests[0].timeout, std::chrono::milliseconds(1500));
}

// A download answers with the package's resource id and sends its progress over the page's
// channel from the main thread; ids of the wrong kind or unknown ones are refused.
TEST(UpdaterCommands, DownloadAndInstallTakeOnlyTheirOwnKindOfResource) {
  Harness h(true);
  h.run([&] {
    const std::uint32_t update = h.checked();
    const std::size_t scripts_before = h.windows.windows.at(0)->view.evaluated.size();
    const std::uint32_t package = h.downloaded(update);
    EXPECT_NE(package, update);
    // Started, progress, finished: written into the page on the main thread, in that order.
    const auto& evaluated = h.windows.windows.at(0)->view.evaluated;
    std::string page;
    for (std::size_t i = scripts_before; i < evaluated.size(); ++i) page += evaluated[i];
    const auto started = page.find("\"Started\""), progress = page.find("\"Progress\""),
               finished = page.find("\"Finished\"");
    EXPECT_LT(started, progress);
    EXPECT_LT(progress, finished);
    EXPECT_NE(finished, std::string::npos);

    const std::string u = std::to_string(update), p = std::to_string(package);
    struct Case {
      const char* command;
      Json payload;
      std::string error;
    };
    const Case cases[] = {
        {"download", {{"rid", 999u}, {"onEvent", "__CHANNEL__:3"}}, "resource id 999 not found"},
        {"download",
         {{"rid", package}, {"onEvent", "__CHANNEL__:3"}},
         "resource id " + p + " is not an update"},
        {"download",
         {{"rid", update}, {"onEvent", "channel"}},
         "invalid args `onEvent` for command `download`: invalid channel string"},
        {"download",
         {{"onEvent", "__CHANNEL__:3"}},
         "invalid args `rid` for command `download`: command download missing required key rid"},
        {"install",
         {{"updateRid", package}, {"bytesRid", package}},
         "resource id " + p + " is not an update"},
        {"install",
         {{"updateRid", update}, {"bytesRid", update}},
         "resource id " + u + " is not a downloaded update"},
        {"install",
         {{"updateRid", update}, {"bytesRid", package}, {"restartAfterInstall", 1}},
         "invalid args `restartAfterInstall` for command `install`: invalid type: integer `1`, "
         "expected a boolean"},
        {"download_and_install",
         {{"rid", package}, {"onEvent", "__CHANNEL__:3"}},
         "resource id " + p + " is not an update"},
    };
    for (const Case& c : cases) {
      auto reply = h.call(c.command, c.payload);
      EXPECT_FALSE(reply.ok) << c.command << " " << c.payload;
      EXPECT_EQ(text(reply), Json(c.error).dump()) << c.command << " " << c.payload;
    }
    // Nothing was cleaned up or started by the refusals.
    EXPECT_TRUE(h.window_shown());
    EXPECT_TRUE(h.launches.empty());
  });
}

TEST(UpdaterCommands, DownloadFailuresAreTheAnswer) {
  struct Case {
    const char* what;
    Reply package;
    std::string error;
  };
  const Case cases[] = {
      {"a tampered package",
       {200, {}, {"MZ" + std::string(100, 'x')}, std::nullopt},
       "The signature verification failed"},
      {"a transport failure", {0, {}, {}, "connection reset"}, "connection reset"},
      {"not found",
       {404, {}, {"gone"}, std::nullopt},
       "`Download request failed with status: 404 Not Found`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Harness h(true);
    h.http->replies[kPackageUrl] = c.package;
    h.run([&] {
      const std::uint32_t update = h.checked();
      for (const char* command : {"download", "download_and_install"}) {
        auto reply = h.call(command, {{"rid", update}, {"onEvent", "__CHANNEL__:1"}});
        EXPECT_FALSE(reply.ok) << command;
        EXPECT_EQ(text(reply), Json(c.error).dump()) << command;
      }
      EXPECT_TRUE(h.window_shown());
    });
    EXPECT_TRUE(h.launches.empty());
    EXPECT_TRUE(h.ended.empty());
  }
}

}  // namespace
}  // namespace ombrel::services::updater
