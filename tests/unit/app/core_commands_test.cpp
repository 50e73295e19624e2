/*
 * Exercises the path functions directly, and the command tables through a fixture that plays the
 * calling page. Its call() runs a handler, then empties the queue the fake loop fills, so a reply
 * sent from a posted task is caught too. Replies are compared as JSON text, so strings keep their
 * quotes. Events leave another way: bridge.emit, the queue, then a script handed to the fake view.
 */
#include "src/lib/core_commands.h"

#include <gtest/gtest.h>

#include "platform/fake/relay.h"

namespace ombrel::app {
namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;

constexpr PathRules P = PathRules::kPosix;
constexpr PathRules W = PathRules::kWindows;

TEST(CorePaths, NormalizeJoinResolve) {
  struct Case {
    PathRules rules;
    // A misspelt op leaves got empty, which equals no expected value here, so the case fails
    // instead of passing unseen.
    std::string op;  // "normalize", "join", "resolve"
    std::vector<std::string> input;
    std::string expected;
  };
  const Case cases[] = {
      {P, "normalize", {""}, "."},
      {P, "normalize", {"/a//b/./c/../d"}, "/a/b/d"},
      {P, "normalize", {"a/../../b/"}, "../b/"},
      {P, "normalize", {"/../.."}, "/"},
      {P, "normalize", {"a/.."}, "."},
      {P, "normalize", {"a\\b"}, "a\\b"},
      {W, "normalize", {"C:/a//b\\..\\c"}, "C:\\a\\c"},
      {W, "normalize", {"C:\\..\\.."}, "C:\\"},
      {W, "normalize", {"C:"}, "C:."},
      {W, "normalize", {"C:a\\..\\..\\b"}, "C:..\\b"},
      {W, "normalize", {"\\\\server\\share\\x\\..\\y\\"}, "\\\\server\\share\\y\\"},
      {W, "normalize", {"/a/b"}, "\\a\\b"},
      {W, "normalize", {"a\\..\\C:x"}, ".\\C:x"},
      {P, "join", {"/a", "", "b/", "../c"}, "/a/c"},
      {P, "join", {}, "."},
      {W, "join", {"C:\\Users", "me", "..\\you"}, "C:\\Users\\you"},
      {P, "resolve", {"a", "/b", "c/"}, "/b/c"},
      {P, "resolve", {"x/y", "../z"}, "/home/u/x/z"},
      {P, "resolve", {}, "/home/u"},
      {P, "resolve", {"/"}, "/"},
      {W, "resolve", {"D:\\data", "..\\logs\\"}, "D:\\logs"},
      {W, "resolve", {"C:\\x", "\\\\srv\\sh\\f"}, "\\\\srv\\sh\\f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op + " " + Json(c.input).dump() + (c.rules == W ? " windows" : " posix"));
    std::string got;
    if (c.op == "normalize") got = path_normalize(c.input.at(0), c.rules);
    if (c.op == "join") got = path_join(c.input, c.rules);
    // An absolute part discards what stands before it: of "a", "/b", "c/" only the last two count.
    // The folder passed here matters when no part is absolute, so "x/y", "../z" gives /home/u/x/z.
    if (c.op == "resolve")
      got = path_resolve(c.input, c.rules == W ? "C:\\Users\\u" : "/home/u", c.rules);
    EXPECT_EQ(got, c.expected);
  }
}

TEST(CorePaths, PartsAndAbsoluteness) {
  struct Case {
    PathRules rules;
    std::string path;
    std::string dirname, basename, extname;
    bool absolute;
  };
  // The extension starts at the last dot unless that dot opens the name, as in .bashrc; "b." has
  // the extension ".". Under Windows rules a path is absolute by its root, not its drive: \temp
  // is, C:a is not.
  const Case cases[] = {
      {P, "/a/b/c.txt", "/a/b", "c.txt", ".txt", true},
      {P, "/a/b/", "/a", "b", "", true},
      {P, "/", "/", "", "", true},
      {P, "a", ".", "a", "", false},
      {P, "", ".", "", "", false},
      {P, ".bashrc", ".", ".bashrc", "", false},
      {P, "a/b.tar.gz", "a", "b.tar.gz", ".gz", false},
      {P, "a/b.", "a", "b.", ".", false},
      {P, "C:\\x", ".", "C:\\x", "", false},
      {W, "C:\\a\\b.txt", "C:\\a", "b.txt", ".txt", true},
      {W, "C:\\a", "C:\\", "a", "", true},
      {W, "C:a", "C:", "a", "", false},
      {W, "C:/dir/file.md", "C:/dir", "file.md", ".md", true},
      {W, "\\\\server\\share\\f.doc", "\\\\server\\share\\", "f.doc", ".doc", true},
      {W, "\\temp", "\\", "temp", "", true},
      {W, "rel\\x.y\\z", "rel\\x.y", "z", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + (c.rules == W ? " windows" : " posix"));
    EXPECT_EQ(path_dirname(c.path, c.rules), c.dirname);
    EXPECT_EQ(path_basename(c.path, std::nullopt, c.rules), c.basename);
    EXPECT_EQ(path_extname(c.path, c.rules), c.extname);
    EXPECT_EQ(path_is_absolute(c.path, c.rules), c.absolute);
  }
  // The suffix is cut as plain text, not as an extension, so "t" turns b.txt into b.tx. A name
  // equal to the suffix stays whole, as .txt does.
  EXPECT_EQ(path_basename("/a/b.txt", ".txt", P), "b");
  EXPECT_EQ(path_basename("/a/.txt", ".txt", P), ".txt");
  EXPECT_EQ(path_basename("C:\\a\\b.txt", "t", W), "b.tx");
}

// Member order matters: the bridge is constructed with loop, so loop stands before it, and sets
// comes last, so the handlers are destroyed before the bridge they were made with.
class CoreCommands : public ::testing::Test {
 protected:
  CoreCommands() {
    bridge.attach_webview({}, view);
    sets = core_command_sets({.name = "Ombrel",
                              .version = "1.1.0",
                              .identifier = "app.ombrel.desktop",
                              .rules = P,
                              .cwd = "/work",
                              .folder = [](std::string_view name) -> std::optional<std::string> {
                                // Both "video" and "/etc" would get nullopt here, yet PathCommands
                                // expects a different error for each, so unknown names have to be
                                // told apart outside this lookup.
                                if (name == "home") return "/home/u";
                                return std::nullopt;
                              }},
                             bridge);
  }

  // {ok, JSON text of the value or the error}
  std::pair<bool, std::string> call(const std::string& service, const std::string& command,
                                    runtime::Payload payload = Json::object()) {
    CommandCall c;
    c.command = "plugin:" + service + "|" + command;
    c.origin = "https://app.example/chats";
    c.payload = std::move(payload);
    std::optional<CommandReply> reply;
    // at() throws for an unknown name, so even a refused command needs a handler in the table.
    // reply is captured by reference, so the callback must not run after call() has returned.
    sets.at(service).at(command)(c, [&](CommandReply r) { reply = std::move(r); });
    while (!queue.empty()) {
      auto task = std::move(queue.front());
      // The task leaves the queue before it runs, because it may post another one and push_back
      // could move the elements under it.
      queue.erase(queue.begin());
      task();
    }
    if (!reply) return {false, "no reply"};
    return {reply->ok, std::get<std::string>(reply->body)};
  }

  std::vector<std::function<void()>> queue;
  std::vector<std::string> scripts;
  platform::fake::RelayView view{[this](std::string s) { scripts.push_back(std::move(s)); }};
  platform::fake::RelayLoop loop{
      [this](std::function<void()> task) { queue.push_back(std::move(task)); }};
  runtime::Bridge bridge{
      "key", [](const CommandCall&) -> std::expected<void, std::string> { return {}; }, loop};
  std::map<std::string, runtime::CommandTable> sets;
};

TEST_F(CoreCommands, AppIdentity) {
  EXPECT_EQ(call("app", "name"), std::make_pair(true, std::string("\"Ombrel\"")));
  EXPECT_EQ(call("app", "version"), std::make_pair(true, std::string("\"1.1.0\"")));
  EXPECT_EQ(call("app", "runtime_version"), std::make_pair(true, std::string("\"1.1.0\"")));
  EXPECT_EQ(call("app", "identifier"), std::make_pair(true, std::string("\"app.ombrel.desktop\"")));
  EXPECT_EQ(call("app", "bundle_type"), std::make_pair(true, std::string("\"unknown\"")));
  EXPECT_EQ(call("app", "supports_multiple_windows"), std::make_pair(true, std::string("false")));
}

TEST_F(CoreCommands, AppListenersUseTheEventSystem) {
  auto [ok, id] = call("app", "register_listener", Json{{"event", "resumed"}, {"handler", 77}});
  // Stops here on failure, since id would then hold an error text that std::stoi below cannot
  // parse.
  ASSERT_TRUE(ok) << id;
  bridge.emit("resumed", Json{{"n", 1}});
  // emit runs outside call(), so the test has to drain the queue itself before it looks at
  // scripts.
  while (!queue.empty()) {
    auto task = std::move(queue.front());
    queue.erase(queue.begin());
    task();
  }
  ASSERT_EQ(scripts.size(), 1u);
  EXPECT_NE(scripts[0].find("77"), std::string::npos);
  EXPECT_EQ(call("app", "remove_listener", Json{{"event", "resumed"}, {"id", std::stoi(id)}}).first,
            true);
  // With the listener removed the count must stay at one. The queue is drained before the check,
  // or a script still waiting there would go unnoticed.
  bridge.emit("resumed", Json{{"n", 2}});
  while (!queue.empty()) {
    auto task = std::move(queue.front());
    queue.erase(queue.begin());
    task();
  }
  EXPECT_EQ(scripts.size(), 1u);
  EXPECT_EQ(call("app", "register_listener", Json{{"event", "x"}}).second,
            Json("invalid args `handler` for command `register_listener`: command "
                 "register_listener missing required key handler")
                .dump());
}

TEST_F(CoreCommands, PathCommands) {
  EXPECT_EQ(call("path", "join", Json{{"paths", {"/a", "b", "../c"}}}).second, "\"/a/c\"");
  EXPECT_EQ(call("path", "resolve", Json{{"paths", {"x"}}}).second, "\"/work/x\"");
  EXPECT_EQ(call("path", "basename", Json{{"path", "/a/b.txt"}, {"ext", ".txt"}}).second, "\"b\"");
  // A null ext counts as not given, so the name keeps its extension.
  EXPECT_EQ(call("path", "basename", Json{{"path", "/a/b.txt"}, {"ext", nullptr}}).second,
            "\"b.txt\"");
  EXPECT_EQ(call("path", "is_absolute", Json{{"path", "/a"}}).second, "true");
  EXPECT_EQ(call("path", "resolve_directory", Json{{"directory", "home"}, {"path", "x/y"}}).second,
            "\"/home/u/x/y\"");
  EXPECT_EQ(call("path", "resolve_directory", Json{{"directory", "home"}}).second, "\"/home/u\"");
  EXPECT_EQ(call("path", "resolve_directory", Json{{"directory", "video"}}),
            std::make_pair(false, std::string("\"the video directory is not available\"")));
  EXPECT_EQ(call("path", "resolve_directory", Json{{"directory", "/etc"}}),
            std::make_pair(false, std::string("\"unknown directory /etc\"")));
  EXPECT_EQ(call("path", "join", Json{{"paths", "a"}}).second,
            Json("invalid args `paths` for command `join`: invalid type: string, expected a "
                 "sequence")
                .dump());
  // A bytes payload has no keys to look up, so the command fails on its argument and names the
  // payload kind in the error.
  EXPECT_EQ(call("path", "dirname", runtime::Bytes{1}).second,
            Json("invalid args `path` for command `dirname`: command dirname expected a value "
                 "for key path but the IPC call used a bytes payload")
                .dump());
}

TEST_F(CoreCommands, ImageMenuAndTrayAreNotOffered) {
  // The refusal is a normal error reply that carries the full command key, so a page gets an
  // answer rather than silence.
  EXPECT_EQ(
      call("tray", "new", Json{{"id", "x"}}),
      std::make_pair(false, std::string("\"plugin:tray|new is not available in Ombrel desktop\"")));
  EXPECT_FALSE(call("image", "from_path", Json{{"path", "/etc/passwd"}}).first);
  EXPECT_FALSE(call("menu", "popup").first);
  // The sizes pin how many commands each set answers for, so adding or dropping one means changing
  // the number here as well.
  EXPECT_EQ(sets.at("image").size(), 5u);
  EXPECT_EQ(sets.at("menu").size(), 22u);
  EXPECT_EQ(sets.at("tray").size(), 12u);
}

}  // namespace
}  // namespace ombrel::app
