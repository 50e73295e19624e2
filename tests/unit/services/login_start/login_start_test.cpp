/*
 * Checks how the program sets itself to start at login and how it tells whether that is on. The
 * record is either a command line with the quoted program path or an autostart entry derived from
 * the package's desktop entry; the first tests check the functions that write and recognise these
 * texts. The command tests send is_enabled and set_enabled through a command table to a fake
 * store. The work runs on a worker, so a test has to call loop.settle() before it reads an answer
 * or the store.
 */
#include "services/login_start/login_start.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/fake/desktop.h"
#include "platform/fake/login_start.h"

namespace ombrel::services::login_start {
namespace {

using Form = platform::LoginStart::Form;
using platform::fake::FakeLoginStart;
using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;

// The package's entry as Debian installs it, with an action group a handler would have.
constexpr char kPackaged[] =
    "# installed by the package\n"
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=Ombrel\n"
    "Comment[ko]=데스크톱용 Ombrel\n"
    "Exec=/usr/bin/ombrel-desktop %u\n"
    "TryExec=/usr/bin/ombrel-desktop\n"
    "Icon=app.ombrel.desktop\n"
    "MimeType=x-scheme-handler/ombrel;\n"
    "Actions=new-chat;\n"
    "StartupNotify=true\n"
    "DBusActivatable=true\n"
    "StartupWMClass=app.ombrel.desktop\n"
    "\n"
    "[Desktop Action new-chat]\n"
    "Name=New chat\n"
    "Exec=/usr/bin/ombrel-desktop ombrel://new\n";

// The first element is the program's path and is skipped; after it the argument may stand
// anywhere, even behind a link. The match is exact, so neither a value after "=" nor another case
// counts.
TEST(LoginRecord, StartedAtLoginOnlyByTheArgumentAfterThePath) {
  EXPECT_TRUE(started_at_login({"/usr/bin/ombrel-desktop", "--at-login"}));
  EXPECT_TRUE(started_at_login({"ombrel.exe", "ombrel://x", "--at-login"}));
  EXPECT_FALSE(started_at_login({"--at-login"}));  // the program's own path
  EXPECT_FALSE(started_at_login({"ombrel", "--at-login=1"}));
  EXPECT_FALSE(started_at_login({"ombrel", "--AT-LOGIN"}));
  EXPECT_FALSE(started_at_login({}));
}

TEST(LoginRecord, RunCommandIsTheQuotedPathAndTheArgument) {
  const std::string exe = "C:\\Users\\Ann Lee\\AppData\\Local\\Ombrel\\ombrel.exe";
  EXPECT_EQ(run_command(exe), "\"" + exe + "\" --at-login");
  struct Case {
    std::string command;
    bool ours;
  };
  // A command is ours when its program path equals exe, without regard to case and after leading
  // spaces; the argument may be missing. The whole path counts, so a longer one ending in .old or
  // another folder fails, as does a quote that never closes. This path has a space, so without
  // quotes it no longer names the program.
  const Case cases[] = {
      {run_command(exe), true},
      {"\"c:\\users\\ann lee\\appdata\\local\\ombrel\\OMBREL.EXE\" --at-login", true},
      {"\"" + exe + "\"", true},
      {"  \"" + exe + "\" --at-login", true},
      {"\"C:\\Users\\Ann Lee\\AppData\\Local\\Other\\ombrel.exe\" --at-login", false},
      {"\"" + exe + ".old\" --at-login", false},
      {"\"" + exe, false},
      {"C:\\Users\\Ann Lee\\AppData\\Local\\Ombrel\\ombrel.exe --at-login", false},
      {"C:\\Ombrel\\ombrel.exe --at-login", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(run_command_is_ours(c.command, exe), c.ours);
  }
  // Here the path has no space, so the unquoted form is recognised.
  EXPECT_TRUE(run_command_is_ours("C:\\Ombrel\\ombrel.exe --at-login", "C:\\Ombrel\\ombrel.exe"));
  // Two empty paths would compare equal, so an unknown path of our own has to match nothing.
  EXPECT_FALSE(run_command_is_ours("\"\" --at-login", ""));
}

TEST(LoginRecord, AutostartEntryRunsThePackagedCommandByName) {
  auto entry = autostart_entry(kPackaged);
  ASSERT_TRUE(entry) << entry.error();
  // Lines that describe the application are kept in their order, and those about starting it are
  // written anew. Actions goes because its groups are not copied, and MimeType because this entry
  // opens no links. DBusActivatable must go too: with it a session may start the program over
  // D-Bus and ignore Exec, and --at-login would be lost.
  EXPECT_EQ(*entry,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Ombrel\n"
            "Comment[ko]=데스크톱용 Ombrel\n"
            "Icon=app.ombrel.desktop\n"
            "StartupWMClass=app.ombrel.desktop\n"
            "\n"
            "TryExec=ombrel-desktop\n"
            "Exec=ombrel-desktop --at-login\n"
            "StartupNotify=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  // What one function writes the other has to read as on, or enabling would succeed and the query
  // still say off.
  EXPECT_TRUE(autostart_entry_is_on(*entry, kPackaged));
  // A folder of the build never reaches the entry, quoted or not.
  auto quoted = autostart_entry(
      "[Desktop Entry]\r\nType=Application\r\n"
      "Exec=\"/opt/Ombrel Desktop/bin/ombrel-desktop\" %u\r\n");
  ASSERT_TRUE(quoted) << quoted.error();
  // The input has CRLF line ends and a quoted path with a space. The text looked for ends in a
  // bare newline, so no carriage return may be left on the line.
  EXPECT_NE(quoted->find("\nExec=ombrel-desktop --at-login\n"), std::string::npos);
  EXPECT_EQ(quoted->find("/opt"), std::string::npos);
}

TEST(LoginRecord, AutostartEntryRefusesWhatIsNoPackagedApplication) {
  // An Exec line in another group does not count, so a lone action group is the same as an empty
  // file. In the last row the first word ends in "ombrel;rm", which is no plain program name, and
  // the entry is refused instead of being copied into a command that runs at login.
  const std::pair<const char*, const char*> cases[] = {
      {"", "the package's desktop entry has no [Desktop Entry] group"},
      {"[Desktop Action x]\nType=Application\nExec=ombrel-desktop\n",
       "the package's desktop entry has no [Desktop Entry] group"},
      {"[Desktop Entry]\nType=Link\nExec=ombrel-desktop\n",
       "the package's desktop entry is not an application's"},
      {"[Desktop Entry]\nType=Application\n",
       "the package's desktop entry names no program to run"},
      {"[Desktop Entry]\nType=Application\nExec=\n",
       "the package's desktop entry names no program to run"},
      {"[Desktop Entry]\nType=Application\nExec=/usr/bin/ombrel;rm -rf ~ %u\n",
       "the package's desktop entry names no program to run"},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    auto entry = autostart_entry(text);
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error(), error);
  }
}

TEST(LoginRecord, AnEntryIsOnWhenItRunsOurCommandAndIsNotTurnedOff) {
  const std::string base = "[Desktop Entry]\nType=Application\nName=Ombrel\n";
  struct Case {
    std::string entry;
    bool on;
  };
  // Programs are compared by file name, so a full path counts and so does a missing --at-login,
  // but ombrel-desktop-beta is a different program. Hidden=true or X-GNOME-Autostart-enabled=false
  // turns the entry off; when both keys are absent it is on. An Exec line outside [Desktop Entry]
  // is ignored.
  const Case cases[] = {
      {base + "Exec=ombrel-desktop --at-login\n", true},
      // A session tool's copy of the package's entry starts us too.
      {base + "Exec=/usr/bin/ombrel-desktop %u\n", true},
      {base + "Exec=ombrel-desktop --at-login\nHidden=false\n", true},
      {base + "Exec=ombrel-desktop --at-login\nHidden=true\n", false},
      {base + "Exec=ombrel-desktop --at-login\nX-GNOME-Autostart-enabled=false\n", false},
      {base + "Exec=ombrel-desktop --at-login\nX-GNOME-Autostart-enabled=true\n", true},
      {base + "Exec=other-chat --at-login\n", false},
      {base + "Exec=ombrel-desktop-beta --at-login\n", false},
      {base, false},
      {"[Other]\nExec=ombrel-desktop --at-login\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    EXPECT_EQ(autostart_entry_is_on(c.entry, kPackaged), c.on);
  }
}

class LoginStartCommands : public ::testing::Test {
 protected:
  // Builds a new command table for every call, so whatever lasts from one call to the next lies in
  // the store. The test owns the store on its stack, which is why the shared pointer gets a
  // deleter that does nothing.
  CommandReply call(FakeLoginStart& store, const std::string& command, Json payload = {}) {
    auto table = commands(
        {.store = std::shared_ptr<platform::LoginStart>(&store, [](auto*) {}), .loop = &loop});
    std::optional<CommandReply> reply;
    CommandCall c;
    c.command = "plugin:login-start|" + command;
    // The default payload is a JSON null; the commands get an empty object in its place.
    c.payload = payload.is_null() ? Json::object() : std::move(payload);
    table.at(command)(c, [&reply](CommandReply r) { reply = std::move(r); });
    // The worker writes to the local reply by reference, so it has to be done before the reply is
    // read and before this function returns.
    loop.settle();
    EXPECT_TRUE(reply);
    return reply.value_or(CommandReply::error("no reply"));
  }
  static std::string body(const CommandReply& r) { return std::get<std::string>(r.body); }

  platform::fake::FakeEventLoop loop;
};

TEST_F(LoginStartCommands, RunValueOnQueryOff) {
  FakeLoginStart store(Form::RunValue);
  EXPECT_EQ(body(call(store, "is_enabled")), "false");
  EXPECT_EQ(body(call(store, "set_enabled", {{"enabled", true}})), "null");
  EXPECT_EQ(store.record, "\"C:\\Ombrel\\ombrel.exe\" --at-login");
  EXPECT_EQ(body(call(store, "is_enabled")), "true");
  // Ours no more once it points at another copy of the program.
  store.record = "\"D:\\Old\\ombrel.exe\" --at-login";
  EXPECT_EQ(body(call(store, "is_enabled")), "false");
  // Disabling removes the value even though is_enabled has just said that it is not ours.
  EXPECT_EQ(body(call(store, "set_enabled", {{"enabled", false}})), "null");
  EXPECT_FALSE(store.record);
  EXPECT_EQ(body(call(store, "set_enabled", {{"enabled", false}})), "null");  // none: no error
}

TEST_F(LoginStartCommands, AutostartEntryFromThePackage) {
  FakeLoginStart store(Form::AutostartEntry);
  store.made_from = std::string(kPackaged);
  EXPECT_EQ(body(call(store, "set_enabled", {{"enabled", true}})), "null");
  ASSERT_TRUE(store.record);
  EXPECT_EQ(*store.record, autostart_entry(kPackaged).value());
  EXPECT_EQ(body(call(store, "is_enabled")), "true");
  // The entry has a single group, so an appended line falls into [Desktop Entry]. The command is
  // unchanged, and the added key alone turns the answer to off.
  store.record = *store.record + "Hidden=true\n";
  EXPECT_EQ(body(call(store, "is_enabled")), "false");
}

// A run from a build tree has no package entry: enabling says so and writes nothing; with no
// record the question needs none; disabling still removes one.
TEST_F(LoginStartCommands, WithoutThePackageNothingIsWritten) {
  FakeLoginStart store(Form::AutostartEntry);
  const std::string why =
      "start at login needs Ombrel installed from its package: no applications/"
      "app.ombrel.desktop.desktop under XDG_DATA_DIRS (/usr/share)";
  store.made_from = std::unexpected(why);
  // The store's error text must reach the page unchanged, and it comes before any write, so a
  // failed enable leaves no half-made record.
  auto reply = call(store, "set_enabled", {{"enabled", true}});
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(body(reply), Json(why).dump());
  EXPECT_FALSE(store.record);
  EXPECT_EQ(std::ranges::count(store.calls, "write"), 0);
  EXPECT_EQ(body(call(store, "is_enabled")), "false");
  store.record = "[Desktop Entry]\nExec=ombrel-desktop --at-login\n";
  // Now a record exists and must be compared with the package's program name, which is not to be
  // had. The answer is therefore an error, where it was a plain false without a record.
  reply = call(store, "is_enabled");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(body(reply), Json(why).dump());
  // Removing compares nothing and so works without the package's entry.
  EXPECT_EQ(body(call(store, "set_enabled", {{"enabled", false}})), "null");
  EXPECT_FALSE(store.record);
}

TEST_F(LoginStartCommands, FailuresAndBadArgumentsAreTheAnswer) {
  FakeLoginStart store(Form::RunValue);
  // The failure applies to writing, removing and reading alike, so each command is tried with it.
  store.fail = "Access is denied. (0x5)";
  for (bool on : {true, false}) {
    auto reply = call(store, "set_enabled", {{"enabled", on}});
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(body(reply), "\"Access is denied. (0x5)\"");
  }
  EXPECT_EQ(body(call(store, "is_enabled")), "\"Access is denied. (0x5)\"");
  store.fail.reset();
  // Cleared together with the failure, so that the errors below can come only from the argument
  // check and any store call seen at the end was made by a bad argument.
  store.calls.clear();
  const std::string prefix = "invalid args `enabled` for command `set_enabled`: ";
  // As with the badge count nothing is converted: 1 and "yes" do not count as true, and null is
  // not taken for a missing key.
  const std::pair<Json, std::string> bad[] = {
      {Json::object(), prefix + "command set_enabled missing required key enabled"},
      {Json{{"enabled", "yes"}}, prefix + "invalid type: string, expected a boolean"},
      {Json{{"enabled", 1}}, prefix + "invalid type: integer `1`, expected a boolean"},
      {Json{{"enabled", nullptr}}, prefix + "invalid type: null, expected a boolean"},
  };
  for (const auto& [payload, error] : bad) {
    SCOPED_TRACE(payload.dump());
    auto reply = call(store, "set_enabled", payload);
    EXPECT_FALSE(reply.ok);
    // Dumping the expected text as JSON adds the same quotes and escapes that the reply's body
    // has.
    EXPECT_EQ(body(reply), Json(error).dump());
  }
  EXPECT_TRUE(store.calls.empty());  // a wrong argument touches nothing
}

// Answers come from a worker, in the order of the calls: on, off, on ends on.
TEST_F(LoginStartCommands, CallsRunInOrderOnAWorker) {
  FakeLoginStart store(Form::RunValue);
  // One table takes all three calls, without the call() helper: that one settles after every
  // command, so the calls would never wait behind each other.
  auto table = commands(
      {.store = std::shared_ptr<platform::LoginStart>(&store, [](auto*) {}), .loop = &loop});
  std::vector<std::string> answers;
  for (bool on : {true, false, true}) {
    CommandCall c;
    c.payload = Json{{"enabled", on}};
    table.at("set_enabled")(c, [&answers](CommandReply r) {
      EXPECT_FALSE(platform::is_main_thread());
      answers.push_back(std::get<std::string>(r.body));
    });
  }
  EXPECT_TRUE(answers.empty());
  loop.settle();
  EXPECT_EQ(answers, (std::vector<std::string>{"null", "null", "null"}));
  // Enabling asks for the source and then writes, while disabling just removes. On, off, on
  // therefore gives exactly these five calls, and another order would show that the calls had
  // overtaken each other.
  EXPECT_EQ(store.calls,
            (std::vector<std::string>{"source", "write", "remove", "source", "write"}));
  EXPECT_TRUE(store.record);
}

// A page that floods the worker: the calls past the waiting limit are refused at once, the
// rest answered in order; every call is answered once.
TEST_F(LoginStartCommands, AFloodIsRefusedPastTheWaitingLimit) {
  FakeLoginStart store(Form::RunValue);
  auto table = commands(
      {.store = std::shared_ptr<platform::LoginStart>(&store, [](auto*) {}), .loop = &loop});
  int answered = 0, refused_at_once = 0;
  // Tells a refusal given while the calls are still being made from an answer that comes during
  // settle().
  bool calling = true;
  constexpr int kCalls = 100;
  for (int i = 0; i < kCalls; ++i) {
    table.at("is_enabled")(CommandCall{}, [&](CommandReply r) {
      ++answered;
      if (calling && std::get<std::string>(r.body) == Json(kTooManyWaiting).dump()) {
        ++refused_at_once;
      }
    });
  }
  calling = false;
  loop.settle();
  EXPECT_EQ(answered, kCalls);
  // kMaxWaiting calls can wait and the worker may already have taken one more, so all others must
  // be refused. With a limit of 8, for example, that would be at least 100 - 8 - 1 = 91.
  EXPECT_GE(refused_at_once, kCalls - static_cast<int>(kMaxWaiting) - 1);
  // At least one call has to be accepted, or refusing everything would pass.
  EXPECT_LT(refused_at_once, kCalls);
  // A refused call must not reach the store, so the reads are bounded by the same number.
  EXPECT_LE(std::ranges::count(store.calls, "read"), static_cast<long>(kMaxWaiting) + 1);
}

}  // namespace
}  // namespace ombrel::services::login_start
