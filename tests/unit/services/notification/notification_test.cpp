/*
 * Checks the way from a page's notification request to the toasts on the screen, first piece by
 * piece and then through the command table over a fake loop and notifier. read_toast_request
 * parses the options or reports the bad argument, and make_toast turns the result into a toast
 * with plain, shortened text and its XML documents. Behind the notify command a gate settles which
 * toasts go out singly, and the excess is counted in a summary updated in place. notify queues its
 * work, so its tests must run the loop before they read replies or the notifier's list. Where
 * timing matters, the tests supply the times themselves and do not sleep.
 */
#include "services/notification/notification.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>

#include "platform/fake/desktop.h"
#include "platform/fake/notifier.h"

namespace ombrel::services::notification {
namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;

// Builds the exact XML a toast document must equal, so a change in attribute order or spacing
// fails the tests too. The strings go in as they are: callers pass text already escaped, such as
// "1 &lt; 2", and a whole audio element, or "" when there must be none. The body sits in text 3,
// and text 2 stays empty.
std::string doc(std::string_view title, std::string_view body, std::string_view audio,
                std::string_view tmpl = "ToastGeneric") {
  return "<toast duration=\"short\" scenario=\"\"><visual><binding template=\"" +
         std::string(tmpl) + "\"><text id=\"1\">" + std::string(title) +
         "</text><text id=\"2\"></text><text id=\"3\">" + std::string(body) +
         "</text></binding></visual>" + std::string(audio) + "</toast>";
}

// Runs each row through parsing and document building together. A missing title and a null one
// both fall back to the product name, while a missing body gives an empty text element. "Default"
// yields no audio element at all, which is different from the explicit silent element used for no
// sound or an unknown one.
TEST(ToastDocument, SoundsTitlesAndBodies) {
  const std::string silent = "<audio silent=\"true\"/>";
  struct Case {
    Json options;
    std::string expected;
  };
  const Case cases[] = {
      {{{"title", "Hi"}}, doc("Hi", "", silent)},
      {Json::object(), doc("Ombrel", "", silent)},
      {{{"title", nullptr}, {"body", nullptr}}, doc("Ombrel", "", silent)},
      {{{"title", "Hi"}, {"body", "x"}, {"sound", "Default"}}, doc("Hi", "x", "")},
      {{{"title", "a<b>&\"c'"}, {"body", "1 < 2"}},
       doc("a&lt;b&gt;&amp;&quot;c&apos;", "1 &lt; 2", silent)},
      {{{"sound", "IM"}}, doc("Ombrel", "", "<audio src=\"ms-winsoundevent:Notification.IM\"/>")},
      {{{"sound", "Mail"}},
       doc("Ombrel", "", "<audio src=\"ms-winsoundevent:Notification.Mail\"/>")},
      {{{"sound", "Reminder"}},
       doc("Ombrel", "", "<audio src=\"ms-winsoundevent:Notification.Reminder\"/>")},
      {{{"sound", "SMS"}}, doc("Ombrel", "", "<audio src=\"ms-winsoundevent:Notification.SMS\"/>")},
      {{{"sound", "Alarm"}},
       doc("Ombrel", "", "<audio src=\"ms-winsoundevent:Notification.Looping.Alarm\"/>")},
      {{{"sound", "Alarm10"}},
       doc("Ombrel", "", "<audio src=\"ms-winsoundevent:Notification.Looping.Alarm10\"/>")},
      {{{"sound", "Call3"}},
       doc("Ombrel", "", "<audio src=\"ms-winsoundevent:Notification.Looping.Call3\"/>")},
      // Outside the table: silent.
      {{{"sound", "default"}}, doc("Ombrel", "", silent)},
      {{{"sound", "Call1"}}, doc("Ombrel", "", silent)},
      {{{"sound", "Call11"}}, doc("Ombrel", "", silent)},
      {{{"sound", "Alarm02"}}, doc("Ombrel", "", silent)},
      {{{"sound", ""}}, doc("Ombrel", "", silent)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.dump());
    // The row's options are wrapped under the key "options", as the command's payload carries
    // them. The ASSERT has to come before *request, since dereferencing an expected that holds an
    // error is undefined.
    auto request = read_toast_request(Json{{"options", c.options}});
    ASSERT_TRUE(request) << request.error();
    platform::Toast toast = make_toast(*request, "Ombrel");
    EXPECT_EQ(toast.document, c.expected);
  }
}

// One request fills both documents. The legacy one differs from the ToastGeneric form in its
// template name and keeps the same three text elements and audio.
TEST(ToastDocument, OlderWindowsGetsTheText04Template) {
  platform::Toast toast = make_toast({.title = "T", .body = "B", .sound = "SMS"}, "Ombrel");
  EXPECT_EQ(toast.legacy_document,
            doc("T", "B", "<audio src=\"ms-winsoundevent:Notification.SMS\"/>", "ToastText04"));
}

// Two fields together tell three outcomes apart: silent without a name for no sound or an unknown
// one, not silent without a name for "Default", and a freedesktop sound name for the rest. Several
// toast sounds share a name: IM and SMS give one, Reminder and Alarm7 another.
TEST(ToastSound, FreedesktopNamesAndSilence) {
  struct Case {
    std::optional<std::string> sound;
    std::optional<std::string> name;
    bool silent;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true},         {"nope", std::nullopt, true},
      {"Default", std::nullopt, false},           {"IM", "message-new-instant", false},
      {"SMS", "message-new-instant", false},      {"Mail", "message-new-email", false},
      {"Reminder", "alarm-clock-elapsed", false}, {"Alarm7", "alarm-clock-elapsed", false},
      {"Call", "phone-incoming-call", false},     {"Call10", "phone-incoming-call", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sound.value_or("(none)"));
    platform::Toast toast = make_toast({.sound = c.sound}, "Ombrel");
    EXPECT_EQ(toast.sound_name, c.name);
    EXPECT_EQ(toast.silent, c.silent);
  }
}

// Pins the exact wording, since these texts are returned to the page as the command's error. An
// object without the key and an array give the same missing key message, while a bytes payload has
// its own. For a number, a wrong kind is an "invalid type" and an integer out of range is an
// "invalid value".
TEST(ToastRequest, ArgumentErrors) {
  const std::string p = "invalid args `options` for command `notify`: ";
  struct Case {
    runtime::Payload payload;
    std::string error;
  };
  // Puts a value under the "options" key, so that a row shows just the part that is wrong. The
  // first three rows build their payloads directly because there the key itself is absent.
  auto opts = [](Json o) { return runtime::Payload(Json{{"options", std::move(o)}}); };
  const Case cases[] = {
      {Json::object(), p + "command notify missing required key options"},
      {Json::array(), p + "command notify missing required key options"},
      {runtime::Bytes{1, 2},
       p + "command notify expected a value for key options but the IPC call used a bytes "
           "payload"},
      {opts("x"), p + "invalid type: string, expected a map"},
      {opts({{"title", 5}}), p + "invalid type: integer `5`, expected a string"},
      {opts({{"sound", true}}), p + "invalid type: boolean `true`, expected a string"},
      {opts({{"icon", Json::array()}}), p + "invalid type: sequence, expected a string"},
      {opts({{"id", "7"}}), p + "invalid type: string, expected i32"},
      {opts({{"id", 1.5}}), p + "invalid type: floating point `1.5`, expected i32"},
      {opts({{"id", 2147483648LL}}), p + "invalid value: integer `2147483648`, expected i32"},
      {opts({{"id", -2147483649LL}}), p + "invalid value: integer `-2147483649`, expected i32"},
      {opts({{"silent", "yes"}}), p + "invalid type: string, expected a boolean"},
      {opts({{"extra", 1}}), p + "invalid type: integer `1`, expected a map"},
      {opts({{"schedule", "soon"}}), p + "invalid type: string, expected a map"},
      {opts({{"inboxLines", {"a", 2}}}), p + "invalid type: integer `2`, expected a string"},
      {opts({{"attachments", {{{"id", "a"}}}}}), p + "missing field `url`"},
      {opts({{"attachments", {1}}}), p + "invalid type: integer `1`, expected a map"},
  };
  for (const Case& c : cases) {
    auto request = read_toast_request(c.payload);
    // error() may be read only when the parse failed, so this stops the test first if a bad
    // payload was accepted.
    ASSERT_FALSE(request) << c.error;
    EXPECT_EQ(request.error(), c.error);
  }
}

// The id here is -2147483648, the lowest i32, one above the value refused in ArgumentErrors. Keys
// are matched by exact case: "Title" with the number 5 counts as unknown and is ignored, where
// "title" with a number would be an error.
TEST(ToastRequest, FullOptionSetAndUnknownKeysAreAccepted) {
  Json options = {
      {"title", "T"},
      {"body", "B"},
      {"icon", "i.png"},
      {"sound", "Mail"},
      {"id", -2147483648LL},
      {"channelId", "c"},
      {"schedule", {{"at", {{"date", "x"}}}}},
      {"largeBody", "l"},
      {"summary", "s"},
      {"actionTypeId", "a"},
      {"group", "g"},
      {"groupSummary", true},
      {"inboxLines", {"1", "2"}},
      {"largeIcon", "li"},
      {"iconColor", "#fff"},
      {"attachments", {{{"id", "a"}, {"url", "u"}}}},
      {"extra", {{"k", 1}}},
      {"ongoing", false},
      {"autoCancel", true},
      {"silent", false},
      {"whatever", {1, 2, 3}},
      {"Title", 5},
  };
  auto request = read_toast_request(Json{{"options", options}});
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->title, "T");
  EXPECT_EQ(request->body, "B");
  EXPECT_EQ(request->icon, "i.png");
  EXPECT_EQ(request->sound, "Mail");
}

// The development identity needs the folder to end in exactly target\debug or target\release, with
// backslashes. A deeper folder such as release\bin, a parent merely ending in "target" such as
// mytarget, and a path with forward slashes all keep the application's own id.
TEST(SenderIdentity, DevelopmentFoldersUsePowerShell) {
  const std::string id = "app.ombrel.desktop";
  EXPECT_EQ(sender_identity("C:\\Program Files\\Ombrel", id), id);
  EXPECT_EQ(sender_identity("C:\\src\\ombrel\\target\\debug", id), kPowerShellIdentity);
  EXPECT_EQ(sender_identity("C:\\src\\ombrel\\target\\release", id), kPowerShellIdentity);
  EXPECT_EQ(sender_identity("C:\\src\\ombrel\\target\\release\\bin", id), id);
  EXPECT_EQ(sender_identity("C:\\src\\ombrel\\mytarget\\debug", id), id);
  EXPECT_EQ(sender_identity("/home/u/target/debug", id), id);
}

// Markup passes through unchanged here, because escaping belongs to the XML document and not to
// the text. Removing the ESC of a terminal sequence leaves its printable rest, so "\x1b[31mred"
// becomes "[31mred".
TEST(PlainText, MarkupStaysTextAndControlsGo) {
  struct Case {
    const char* what;
    std::string in;
    bool multiline;
    std::string out;
  };
  // Two inputs depend on how they are spelled. The NUL row gives its length of 5, or the string
  // would end at the NUL after "a". The invalid UTF-8 row splits its literal, or the "b" would be
  // read as another hex digit of \xc0. A CR LF pair counts as one break, so it gives one space or
  // one newline.
  const Case cases[] = {
      {"markup is left as text", "<b>hi</b> & <a href='x'>", false, "<b>hi</b> & <a href='x'>"},
      {"ESC sequences lose their ESC", "\x1b[31mred\x1b[0m", false, "[31mred[0m"},
      {"RLO, isolates and marks", "file\u202Egpj.exe \u2067x\u2069\u200F", false, "filegpj.exe x"},
      {"C1 controls and DEL", "a\u0085b\x7F\u009Bc", false, "abc"},
      {"NUL and bell", std::string("a\0b\ac", 5), false, "abc"},
      {"title breaks become spaces", "one\r\ntwo\nthree\u2028four\tfive", false,
       "one two three four five"},
      {"body breaks stay", "one\r\ntwo\rthree\u2029four", true, "one\ntwo\nthree\nfour"},
      {"invalid UTF-8 is replaced",
       "a\xff\xc0"
       "b",
       false, "a\uFFFD\uFFFDb"},
      {"emoji and accents stay", "Café 👋", false, "Café 👋"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plain_text(c.in, 100, c.multiline), c.out);
  }
  // Limits count code points and never cut one in half.
  EXPECT_EQ(plain_text("ééééé", 3, false), "ééé\u2026");
  // Text of exactly the limit is left whole. The ellipsis appears only once something was cut, and
  // comes on top of the limit: five letters cut to 3 give three letters and the ellipsis.
  EXPECT_EQ(plain_text("ééé", 3, false), "ééé");
  EXPECT_EQ(plain_text("a\x1b\x1b\x1b"
                       "b",
                       2, false),
            "ab");  // removed ones do not count
}

TEST(PlainText, ToastsCarryOnlyCutPlainText) {
  ToastRequest request;
  request.title = "<i>Ann</i>\u202E\x1b]8;;https://x\x07";
  // 12 << 20 is 12,582,912 characters, far past the limit, so the toast must carry the cut body
  // and not the page's whole string.
  request.body = std::string(12 << 20, 'x');
  const platform::Toast toast = make_toast(request, "Ombrel");
  EXPECT_EQ(toast.title, "<i>Ann</i>]8;;https://x");
  EXPECT_EQ(toast.body, std::string(kMaxBodyLength, 'x') + "\u2026");
  // The same title appears in two forms: raw in toast.title and escaped in the document. Escaping
  // it earlier would show "&lt;" to users of notifiers that take the plain fields.
  EXPECT_EQ(toast.document,
            doc("&lt;i&gt;Ann&lt;/i&gt;]8;;https://x", toast.body, "<audio silent=\"true\"/>"));
  request.title = std::string(300, 't');
  EXPECT_EQ(make_toast(request, "Ombrel").title, std::string(kMaxTitleLength, 't') + "\u2026");
}

// The gate holds up to kToastBurst toasts, which can leave at one instant, and earns further ones
// back as time passes. Times are arguments of admit, so nine seconds of traffic take no real
// waiting.
TEST(ToastGate, ABurstThenOnePerInterval) {
  using namespace std::chrono_literals;
  ToastGate gate;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
  int shown = 0;
  // admit's bool adds 0 or 1. The last call comes at 2999 × 3 ms = 8.997 s, just short of nine
  // seconds, so eight toasts are earned on top of the opening burst and not nine.
  for (int i = 0; i < 3000; ++i) shown += gate.admit(t0 + i * 3ms);  // 3,000 in 9 s
  EXPECT_EQ(shown, kToastBurst + 8);
  // Quiet for a while: a full burst again, not more.
  shown = 0;
  // A hundred calls at one instant earn nothing among themselves. They also leave the gate empty,
  // which the next check needs: with a toast left over, the call with the earlier time could be
  // admitted.
  for (int i = 0; i < 100; ++i) shown += gate.admit(t0 + 1h);
  EXPECT_EQ(shown, kToastBurst);
  // A clock that steps back earns nothing.
  EXPECT_FALSE(gate.admit(t0));
}

// Gives each test its own notifier, loop and command table. The table is declared last and so
// destroyed first, before the loop that its handlers were given by plain pointer.
class NotifyCommands : public ::testing::Test {
 protected:
  NotifyCommands() {
    table = commands({.notifier = notifier,
                      .loop = &loop,
                      .exe_dir = "C:\\Ombrel",
                      .product_name = "Ombrel",
                      .app_id = "app.ombrel.desktop"});
  }

  // Calls `command` and runs the worker tasks; returns the replies.
  std::vector<CommandReply> call(const std::string& command, runtime::Payload payload) {
    std::vector<CommandReply> replies;
    CommandCall c;
    c.command = "plugin:notification|" + command;
    c.payload = std::move(payload);
    table.at(command)(c, [&replies](CommandReply r) { replies.push_back(std::move(r)); });
    // The reply callback refers to the local vector, so the queued work must run before this
    // function returns. It also means that a test sees the toasts of one call finished before it
    // makes the next.
    loop.run({});
    return replies;
  }

  // Reads the reply's text form. std::get throws if the body holds another alternative, which
  // fails the test.
  std::string body(const CommandReply& r) { return std::get<std::string>(r.body); }

  // Shared with the command table, so the test can read shown() and set fail on the same notifier
  // that the handlers use.
  std::shared_ptr<platform::fake::FakeNotifier> notifier =
      std::make_shared<platform::fake::FakeNotifier>();
  platform::fake::FakeEventLoop loop;
  runtime::CommandTable table;
};

TEST_F(NotifyCommands, NotifyAnswersNullBeforeTheToastIsShown) {
  std::vector<CommandReply> replies;
  CommandCall c;
  c.payload = Json{{"options", {{"title", "Hi"}, {"body", "x"}, {"sound", "Default"}}}};
  table.at("notify")(c, [&](CommandReply r) {
    replies.push_back(std::move(r));
    // Answered from the worker before the toast task has run.
    EXPECT_TRUE(notifier->shown().empty());
  });
  EXPECT_TRUE(replies.empty());  // not on the calling thread
  loop.run({});
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0].ok);
  EXPECT_EQ(body(replies[0]), "null");
  auto shown = notifier->shown();
  ASSERT_EQ(shown.size(), 1u);
  // The application's own id is used because C:\Ombrel is not a target\debug or target\release
  // folder.
  EXPECT_EQ(shown[0].sender_id, "app.ombrel.desktop");
  EXPECT_EQ(shown[0].toast.title, "Hi");
  EXPECT_EQ(shown[0].toast.body, "x");
  EXPECT_EQ(shown[0].toast.document, doc("Hi", "x", ""));
}

TEST_F(NotifyCommands, ToastFailuresAreDroppedAndBadOptionsShowNothing) {
  // Makes showing a toast fail. The page still gets "null", because its answer has gone out before
  // the toast is tried, as the test above checks. Only errors found while reading the arguments
  // can reach the page.
  notifier->fail = "no toast service";
  auto ok = call("notify", Json{{"options", Json::object()}});
  auto bad = call("notify", Json{{"options", {{"silent", 1}}}});
  EXPECT_EQ(notifier->shown().size(), 1u);  // the failing one was tried, the bad one never
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(body(ok[0]), "null");
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_FALSE(bad[0].ok);
  EXPECT_EQ(body(bad[0]),
            Json("invalid args `options` for command `notify`: invalid type: integer `1`, "
                 "expected a boolean")
                .dump());
}

// A pool that runs the newest task first, as a second thread that overtakes the first would.
std::string body_of(const CommandReply& r) { return std::get<std::string>(r.body); }

// Keeps spawned tasks and timers in one list and runs them from the back: with A and B queued, B
// runs first. An order of toasts that relied on the order of tasks would come out wrong under this
// loop.
class OvertakingLoop : public platform::fake::FakeEventLoop {
 public:
  void spawn(platform::Task task) override { tasks.push_back(std::move(task)); }
  // A timer that fires is one more task among them.
  bool post_after(std::chrono::milliseconds, platform::Task task) override {
    // The delay is ignored, so a paced summary update runs in the same run_all and the test's
    // clock need not move.
    tasks.push_back(std::move(task));
    return true;
  }
  void run_all() {
    while (!tasks.empty()) {
      // The task is moved out and removed before it runs, because it may queue more tasks. That
      // can reallocate the vector, and a pop after the call could remove the new task instead.
      platform::Task t = std::move(tasks.back());
      tasks.pop_back();
      t();
    }
  }
  std::vector<platform::Task> tasks;
};

// The titles of the toasts shown one by one, and the newest summary (none when none).
struct Seen {
  std::vector<std::string> single;
  std::optional<platform::Toast> summary;
  // A set, so repeated updates of one summary count once and its size is the number of separate
  // summaries.
  std::set<std::string> summary_keys;
};

Seen seen(const platform::fake::FakeNotifier& notifier) {
  Seen s;
  for (const auto& shown : notifier.shown()) {
    // The replace key tells the two kinds apart. This holds as long as the tests send no "tag",
    // since a tagged notification has a replace key as well and would be taken for a summary.
    if (shown.toast.replace_key.empty()) {
      s.single.push_back(shown.toast.title);
    } else {
      // Later summaries overwrite earlier ones, so what remains is the last state the user would
      // see.
      s.summary = shown.toast;
      s.summary_keys.insert(shown.toast.replace_key);
    }
  }
  return s;
}

TEST(NotifyOrder, ToastsLeaveInThePagesOrderAndPastTheLimitAreFolded) {
  auto notifier = std::make_shared<platform::fake::FakeNotifier>();
  OvertakingLoop loop;
  // The clock lambda reads this variable by reference, so the additions to it further down are
  // what let time pass for the gate and the fold.
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto table = commands({.notifier = notifier,
                         .loop = &loop,
                         .exe_dir = "",
                         .product_name = "Ombrel",
                         .app_id = "app.ombrel.desktop",
                         .clock = [&] { return now; }});
  auto notify = [&](const std::string& title, int& answered) {
    CommandCall c;
    c.payload = Json{{"options", {{"title", title}}}};
    table.at("notify")(c, [&](CommandReply r) { answered += r.ok && body_of(r) == "null"; });
  };
  int answered = 0;
  for (int i = 0; i < 30; ++i) {
    notify(std::to_string(i), answered);
    // Runs after 0, 3, 6 and so on up to 27, so up to three notifications are waiting at once and
    // their tasks run newest first. The last two, 28 and 29, are left for the run after the loop.
    if (i % 3 == 0) loop.run_all();
  }
  loop.run_all();
  EXPECT_EQ(answered, 30);
  std::vector<std::string> first;
  for (int i = 0; i < kToastBurst; ++i) first.push_back(std::to_string(i));
  Seen s = seen(*notifier);
  // All 30 come at one instant, so the gate lets through its burst of ten, "0" to "9", in the
  // order the page sent them.
  EXPECT_EQ(s.single, first);
  // The other twenty are counted in one summary, updated in place, that names the newest.
  ASSERT_TRUE(s.summary);
  EXPECT_EQ(s.summary_keys.size(), 1u);
  EXPECT_EQ(s.summary->title, "새 알림 20개");
  // The body holds the newest three titles, newest first, while the title counts all twenty.
  EXPECT_EQ(s.summary->body, "29\n28\n27");
  EXPECT_TRUE(s.summary->silent);
  EXPECT_EQ(notifier->shown().back().sender_id, "app.ombrel.desktop");

  // Time earns toasts back; past the gate the same summary goes on counting.
  now += kToastInterval * 2;
  // Two intervals earn two toasts, so "a" and "b" are shown singly. "c" is folded, and since the
  // quiet spell has not passed, it joins the running summary: 20 + 1 = 21.
  for (const char* title : {"a", "b", "c"}) notify(title, answered);
  loop.run_all();
  s = seen(*notifier);
  first.insert(first.end(), {"a", "b"});
  EXPECT_EQ(s.single, first);
  EXPECT_EQ(s.summary->title, "새 알림 21개");
  EXPECT_EQ(s.summary->body, "c\n29\n28");
  EXPECT_EQ(s.summary_keys.size(), 1u);

  // After a quiet spell the next burst's excess gets a summary of its own.
  now += kFoldQuiet;
  // Twelve at one instant after the gate has filled up again: n0 to n9 are shown singly, n10 and
  // n11 are folded. The count starts over at 2 under a new key, so the earlier summary is not
  // replaced.
  for (int i = 0; i < kToastBurst + 2; ++i) notify("n" + std::to_string(i), answered);
  loop.run_all();
  s = seen(*notifier);
  EXPECT_EQ(s.single.size(), first.size() + kToastBurst);
  EXPECT_EQ(s.summary_keys.size(), 2u);
  EXPECT_EQ(s.summary->title, "새 알림 2개");
  EXPECT_EQ(s.summary->body, "n11\nn10");
}

TEST(NotifyOrder, EveryOneOfABurstIsShownOrCounted) {
  // Each burst at one instant; a summary update that overlaps later folds carries them all.
  for (int burst : {1, 10, 11, 20, 200}) {
    // A new notifier, loop and table for each size, so that neither a used up gate nor an older
    // summary carries over.
    auto notifier = std::make_shared<platform::fake::FakeNotifier>();
    platform::fake::FakeEventLoop loop;
    const auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    auto table = commands({.notifier = notifier,
                           .loop = &loop,
                           .exe_dir = "",
                           .product_name = "Ombrel",
                           .app_id = "app.ombrel.desktop",
                           .clock = [&] { return now; }});
    for (int i = 0; i < burst; ++i) {
      CommandCall c;
      c.payload = Json{{"options", {{"title", std::to_string(i)}}}};
      table.at("notify")(c, [](CommandReply) {});
      // Running after 0, 7, 14 and so on lets summary updates go out in the middle of a burst,
      // with more folds still to come.
      if (i % 7 == 0) loop.run({});
    }
    loop.run({});
    const Seen s = seen(*notifier);
    // Takes the number out of the summary's title. substr drops the prefix by its length in bytes,
    // and stoul stops at the first character that is no digit. For a burst of 200 the title ends
    // in "190개", which gives 190, and with the ten single toasts the sum is 200.
    const std::size_t counted =
        s.summary ? std::stoul(s.summary->title.substr(std::string("새 알림 ").size())) : 0;
    EXPECT_EQ(s.single.size() + counted, static_cast<std::size_t>(burst)) << burst;
    EXPECT_EQ(s.single.size(), static_cast<std::size_t>(std::min(burst, kToastBurst))) << burst;
    EXPECT_LE(s.summary_keys.size(), 1u) << burst;
  }
}

// add counts a notification and returns how long to wait before updating the summary, or nothing
// when an update is already waiting. take gives the summary to show and ends that turn, so the
// next add can ask for an update again.
TEST(ToastFold, EpisodesCountsAndTurns) {
  ToastFold fold;
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  // A delay of zero, meaning "update at once". It is not a point in time, unlike t0.
  const auto now = std::chrono::milliseconds(0);
  EXPECT_EQ(fold.add("a", t0), now);  // the first asks for an update at once
  EXPECT_EQ(fold.add("b", t0 + kFoldQuiet / 2), std::nullopt);  // one is waiting already
  auto s = fold.take(t0 + kFoldQuiet / 2);
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(s.titles, (std::vector<std::string>{"b", "a"}));
  const auto episode = s.episode;
  // Each fold restarts the quiet spell: this one is within it, though past t0 + kFoldQuiet.
  EXPECT_EQ(fold.add("c", t0 + kFoldQuiet), now);
  EXPECT_EQ(fold.add("d", t0 + kFoldQuiet), std::nullopt);
  EXPECT_EQ(fold.add("e", t0 + kFoldQuiet), std::nullopt);
  s = fold.take(t0 + kFoldQuiet);
  EXPECT_EQ(s.episode, episode);
  // take does not reset the count: a and b from the first update and c, d and e from this one make
  // five. The titles are cut to the newest three.
  EXPECT_EQ(s.count, 5u);
  EXPECT_EQ(s.titles, (std::vector<std::string>{"e", "d", "c"}));
  // The next update waits out the pace; an update that could not be queued gives the turn back.
  EXPECT_EQ(fold.add("f", t0 + kFoldQuiet + kFoldPace / 5), kFoldPace - kFoldPace / 5);
  // Ends the turn that "f" took without a take. If it stayed held, the next add would get no delay
  // and the summary would not be updated again.
  fold.release();
  EXPECT_EQ(fold.add("g", t0 + kFoldQuiet + kFoldPace), now);
  (void)fold.take(t0 + kFoldQuiet + kFoldPace);
  // A quiet spell starts over; a clock stepping back does not, nor does it hold updates back.
  EXPECT_EQ(fold.add("h", t0 + 3 * kFoldQuiet), now);
  (void)fold.take(t0 + 3 * kFoldQuiet);
  // This time lies before the last update. A wait worked out from it without a check would be
  // longer than the pace, but the delay must be zero.
  EXPECT_EQ(fold.add("i", t0), now);
  s = fold.take(t0);
  EXPECT_EQ(s.episode, episode + 1);
  // "h" opened the new episode and "i" joined it despite its earlier time, which makes two.
  EXPECT_EQ(s.count, 2u);
}

TEST(ToastFold, SummaryToastIsPlainTextInItsDocuments) {
  const platform::Toast t =
      fold_toast({.episode = 4, .count = 12, .titles = {"<i>x</i>", "A & B"}});
  EXPECT_EQ(t.title, "새 알림 12개");
  EXPECT_EQ(t.body, "<i>x</i>\nA & B");
  // The titles are joined by newlines and escaped for the document, where the line break stays as
  // it is. The plain body above keeps the raw characters.
  EXPECT_EQ(t.document,
            doc("새 알림 12개", "&lt;i&gt;x&lt;/i&gt;\nA &amp; B", "<audio silent=\"true\"/>"));
  EXPECT_TRUE(t.silent);
  EXPECT_FALSE(t.sound_name);
  // The key comes from the episode number. Updates within an episode replace each other on the
  // screen, and the next episode leaves the previous summary standing.
  EXPECT_EQ(t.replace_key, "fold-4");
  EXPECT_NE(fold_toast({.episode = 5, .count = 1, .titles = {}}).replace_key, t.replace_key);
}

TEST_F(NotifyCommands, PermissionAlwaysGranted) {
  auto asked = call("request_permission", Json::object());
  auto granted = call("is_permission_granted", Json::object());
  ASSERT_EQ(asked.size(), 1u);
  ASSERT_EQ(granted.size(), 1u);
  // Bodies are JSON text, so the word comes with its quotes, while the other command answers a
  // bare true.
  EXPECT_EQ(body(asked[0]), "\"granted\"");
  EXPECT_EQ(body(granted[0]), "true");
  // The other admitted names are not handled here: the bridge answers "Command <name> not
  // found" for them.
  std::vector<std::string> names;
  // The names are compared in the order the table yields them, so a command added to the service
  // needs its entry at the matching place in this list.
  for (const auto& [name, handler] : table) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"is_permission_granted", "launch_click", "notify",
                                             "request_permission"}));
  // Started by no click: nothing to hand over.
  auto launch = call("launch_click", Json::object());
  ASSERT_EQ(launch.size(), 1u);
  EXPECT_EQ(body(launch[0]), "null");
}

}  // namespace
}  // namespace ombrel::services::notification
