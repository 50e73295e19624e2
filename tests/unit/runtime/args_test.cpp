/*
 * Checks the path of a command's arguments, from the keys a handler declares, through typed reads
 * of the payload, to the one reply the caller gets. Declared keys travel with the handler and come
 * back through the command table and the bridge's list. Reads return either a value or an error
 * text that names the key and the command. The guard around handlers turns a throw into an error
 * reply and lets only the first answer through, and work sent to a worker thread answers from that
 * thread. The tables feed small helpers that reduce each result to text for comparison.
 */
#include "runtime/args.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/fake/relay.h"
#include "runtime/bridge.h"

namespace ombrel::runtime {
namespace {

constexpr ArgList kArgs{"url", "with"};

TEST(DeclaredArgs, TheTableKeepsEachCommandsKeysAndTheHandlerStillRuns) {
  bool ran = false;
  CommandTable table;
  // The handler returned by declare carries the key list with it, so the table needs no second
  // record of the keys.
  table["open"] = declare(kArgs, [&ran](const CommandCall&, Responder respond) {
    ran = true;
    respond(CommandReply::null());
  });
  // A plain lambda declares nothing and must read back as nullopt, which is distinct from a
  // declared list that is empty.
  table["plain"] = [](const CommandCall&, Responder) {};
  // Copying a table entry must keep both the keys and the callable; the call further down runs the
  // copy and sets the flag captured by the original.
  table["copy"] = table["open"];

  // Looking up a key works at compile time, so a constant such as kValue can be made from a list
  // without any work at run time.
  static_assert(kArgs["with"].name() == "with");
  EXPECT_EQ(declared_args(table["open"]), (std::vector<std::string_view>{"url", "with"}));
  EXPECT_EQ(declared_args(table["copy"]), declared_args(table["open"]));
  EXPECT_EQ(declared_args(table["plain"]), std::nullopt);
  table["copy"](CommandCall{}, [](CommandReply) {});
  EXPECT_TRUE(ran);

  // The loop is declared before the bridge so that it is destroyed after it.
  platform::fake::RelayLoop loop(platform::fake::RelayLoop::at_once());
  Bridge bridge("k", nullptr, loop);
  bridge.set_app_commands({{"plain", table["plain"]}});
  bridge.add_service("opener", {{"open", table["open"]}});
  // App commands are listed under their bare name and service commands as plugin:service|command.
  // The event commands are in the list although this test registers none.
  auto list = bridge.command_list();
  EXPECT_EQ(list.at("plain"), std::nullopt);
  EXPECT_EQ(list.at("plugin:opener|open"), (std::vector<std::string_view>{"url", "with"}));
  EXPECT_EQ(list.at("plugin:event|emit_to"),
            (std::vector<std::string_view>{"target", "event", "payload"}));
}

constexpr ArgList kProbeArgs{"value"};
constexpr ArgKey kValue = kProbeArgs["value"];
const std::string kPrefix = "invalid args `value` for command `probe`: ";

// A run-time tag for each C++ type that can be asked for, so that rows of different types fit in
// one table; read() turns the tag back into a template argument.
enum class Kind {
  kString,
  kView,
  kBool,
  kI32,
  kU32,
  kU64,
  kF64,
  kId,
  kStrings,
  kHeaders,
  kMap,
  kAny
};

// What reading `value` of `payload` as `kind` gives: the value as JSON text, or the error.
template <class K>
std::string shown(const std::expected<K, std::string>& read) {
  if (!read) return read.error();
  // An Id is shown through its value member. The test is if constexpr, so the other branch is not
  // instantiated for Id and no conversion of Id to Json is needed.
  if constexpr (std::is_same_v<K, Id>) {
    return Json(read->value).dump();
  } else {
    return Json(*read).dump();
  }
}
std::string read(Kind kind, const Payload& payload) {
  // The command name given here is the one that appears in the error texts, so it must agree with
  // kPrefix.
  const Args args("probe", payload);
  switch (kind) {
    case Kind::kString:
      return shown(args.get<std::string>(kValue));
    case Kind::kView:
      return shown(args.get<std::string_view>(kValue));
    case Kind::kBool:
      return shown(args.get<bool>(kValue));
    case Kind::kI32:
      return shown(args.get<std::int32_t>(kValue));
    case Kind::kU32:
      return shown(args.get<std::uint32_t>(kValue));
    case Kind::kU64:
      return shown(args.get<std::uint64_t>(kValue));
    case Kind::kF64:
      return shown(args.get<double>(kValue));
    case Kind::kId:
      return shown(args.get<Id>(kValue));
    case Kind::kStrings:
      return shown(args.get<std::vector<std::string>>(kValue));
    case Kind::kHeaders:
      return shown(args.get<HeaderPairs>(kValue));
    case Kind::kMap:
      return shown(args.get<Map>(kValue));
    case Kind::kAny:
      return shown(args.get<Json>(kValue));
  }
  // Each enumerator returns above, so only a value outside the enum gets here. A new kind needs
  // its own case, or its rows will compare against this text.
  return "unknown kind";
}

TEST(ArgReader, EachKindTakesItsValuesAndNamesWhatItFoundOtherwise) {
  struct Case {
    Kind kind;
    Json value;
    std::string expected;  // the value read as JSON text, or the reason after the prefix
    bool ok;
  };
  // Ids give one reason for every bad value, whether it is null, a string, a fraction or out of
  // range, unlike the integer kinds, which name what they found.
  const std::string id_reason = "expected a 32-bit unsigned integer";
  // The integer rows sit on the limits: 2147483647 reads as i32 and 2147483648 fails as an
  // "invalid value", while u32 and u64 call an integer out of range an "invalid type". An integer
  // widens to f64, so -3 shows as -3.0, but 1.0 is not narrowed to u32. A bad list element is
  // reported by its own type, whereas a bad header entry is reported as a whole.
  const Case cases[] = {
      {Kind::kString, "x", R"("x")", true},
      {Kind::kString, "", R"("")", true},
      {Kind::kString, nullptr, "invalid type: null, expected a string", false},
      {Kind::kString, 1, "invalid type: integer `1`, expected a string", false},
      {Kind::kString, -1, "invalid type: integer `-1`, expected a string", false},
      {Kind::kString, 1.5, "invalid type: floating point `1.5`, expected a string", false},
      {Kind::kString, true, "invalid type: boolean `true`, expected a string", false},
      {Kind::kString, Json::array({"x"}), "invalid type: sequence, expected a string", false},
      {Kind::kString, Json::object(), "invalid type: map, expected a string", false},
      {Kind::kView, "x", R"("x")", true},
      {Kind::kView, 2, "invalid type: integer `2`, expected a string", false},
      {Kind::kBool, false, "false", true},
      {Kind::kBool, "true", "invalid type: string, expected a boolean", false},
      {Kind::kBool, 1, "invalid type: integer `1`, expected a boolean", false},
      {Kind::kI32, -2147483648LL, "-2147483648", true},
      {Kind::kI32, 2147483647, "2147483647", true},
      {Kind::kI32, 2147483648LL, "invalid value: integer `2147483648`, expected i32", false},
      {Kind::kI32, -2147483649LL, "invalid value: integer `-2147483649`, expected i32", false},
      {Kind::kI32, 18446744073709551615ULL,
       "invalid value: integer `18446744073709551615`, expected i32", false},
      {Kind::kI32, "7", "invalid type: string, expected i32", false},
      {Kind::kI32, 1.5, "invalid type: floating point `1.5`, expected i32", false},
      {Kind::kU32, 0, "0", true},
      {Kind::kU32, 4294967295LL, "4294967295", true},
      {Kind::kU32, 4294967296LL, "invalid type: integer `4294967296`, expected u32", false},
      {Kind::kU32, -1, "invalid type: integer `-1`, expected u32", false},
      {Kind::kU32, 1.0, "invalid type: floating point `1.0`, expected u32", false},
      {Kind::kU32, "1", "invalid type: string, expected u32", false},
      {Kind::kU64, 18446744073709551615ULL, "18446744073709551615", true},
      {Kind::kU64, 0, "0", true},
      {Kind::kU64, -1, "invalid type: integer `-1`, expected u64", false},
      {Kind::kU64, 2.5, "invalid type: floating point `2.5`, expected u64", false},
      {Kind::kF64, 1.5, "1.5", true},
      {Kind::kF64, -3, "-3.0", true},
      {Kind::kF64, "1", "invalid type: string, expected f64", false},
      // Ids are whole numbers in range: no fraction is rounded, no negative wraps.
      {Kind::kId, 7, "7", true},
      {Kind::kId, 4294967295LL, "4294967295", true},
      {Kind::kId, -1, id_reason, false},
      {Kind::kId, 1.5, id_reason, false},
      {Kind::kId, 1e300, id_reason, false},
      {Kind::kId, 4294967296LL, id_reason, false},
      {Kind::kId, "1", id_reason, false},
      {Kind::kId, nullptr, id_reason, false},
      {Kind::kStrings, Json::array({"a", "b"}), R"(["a","b"])", true},
      {Kind::kStrings, Json::array(), "[]", true},
      {Kind::kStrings, "a", "invalid type: string, expected a sequence", false},
      {Kind::kStrings, Json::array({"a", 1}), "invalid type: integer `1`, expected a string",
       false},
      {Kind::kHeaders, Json::parse(R"([["a", "b"], ["c", ""]])"), R"([["a","b"],["c",""]])", true},
      {Kind::kHeaders, Json::object(), "invalid type: map, expected a sequence", false},
      {Kind::kHeaders, Json::parse(R"([["a"]])"),
       "invalid type: sequence, expected a pair of header name and value", false},
      {Kind::kHeaders, Json::parse(R"([["a", "b", "c"]])"),
       "invalid type: sequence, expected a pair of header name and value", false},
      {Kind::kHeaders, Json::parse(R"([["a", 1]])"),
       "invalid type: sequence, expected a pair of header name and value", false},
      {Kind::kHeaders, Json::parse(R"(["a: b"])"),
       "invalid type: string, expected a pair of header name and value", false},
      {Kind::kMap, Json{{"a", 1}}, R"({"a":1})", true},
      {Kind::kMap, Json::array(), "invalid type: sequence, expected a map", false},
      {Kind::kAny, nullptr, "null", true},
      {Kind::kAny, Json::array({1}), "[1]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.kind)) + " " + c.value.dump());
    // The extra key shows that keys not asked for are ignored. Only failing rows get the prefix,
    // which keeps the table to the part that differs.
    EXPECT_EQ(read(c.kind, Json{{"value", c.value}, {"other", 1}}),
              c.ok ? c.expected : kPrefix + c.expected);
  }
}

TEST(ArgReader, AbsentNullAndBytesWordedTheSameForEveryKindAndCommand) {
  const std::string missing = kPrefix + "command probe missing required key value";
  const std::string bytes =
      kPrefix +
      "command probe expected a value for key value but the IPC call used a bytes payload";
  struct Case {
    Payload payload;
    std::string required;  // what a required read gives
    std::string optional;  // what an optional read gives ("absent" for nothing)
  };
  // An explicit null is a type error for a required read but counts as absent for an optional one.
  // A bytes payload fails both reads, even when it is empty, because it cannot hold keys at all.
  const Case cases[] = {
      {Json::object(), missing, "absent"},
      {Json{{"other", "x"}}, missing, "absent"},
      {Json("x"), missing, "absent"},  // not an object: it has no keys
      {Json::array({"x"}), missing, "absent"},
      {Json(nullptr), missing, "absent"},
      {Json{{"value", nullptr}}, kPrefix + "invalid type: null, expected a string", "absent"},
      {Bytes{1, 2}, bytes, bytes},
      {Bytes{}, bytes, bytes},
      {Json{{"value", "x"}}, R"("x")", R"("x")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::holds_alternative<Json>(c.payload) ? std::get<Json>(c.payload).dump()
                                                         : "bytes");
    EXPECT_EQ(read(Kind::kString, c.payload), c.required);
    const Args args("probe", c.payload);
    auto optional = args.get<std::optional<std::string>>(kValue);
    // There are two layers: the outer one holds the error, the inner one is empty for an absent or
    // null value. Reaching the string therefore takes two dereferences, each after its check.
    EXPECT_EQ(!optional   ? optional.error()
              : *optional ? Json(**optional).dump()
                          : "absent",
              c.optional);
  }
  // An optional value of the wrong kind still fails.
  const Payload three = Json{{"value", 3}};
  const Args args("probe", three);
  EXPECT_EQ(args.get<std::optional<bool>>(kValue).error(),
            kPrefix + "invalid type: integer `3`, expected a boolean");
  // A handler can word its own reason, such as a length limit, and still get the common prefix
  // with key and command.
  EXPECT_EQ(args.error(kValue, "too long"), kPrefix + "too long");
}

// The reply a declared handler gives to `payload`, called as `command` (the name a page used).
CommandReply call(const CommandHandler& handler, Payload payload,
                  std::string command = "plugin:probe|probe") {
  CommandCall c;
  c.command = std::move(command);
  c.payload = std::move(payload);
  std::optional<CommandReply> reply;
  // The responder writes to a local by reference, so this helper suits only handlers that answer
  // before they return or not at all; a later answer would write to a dead variable.
  handler(c, [&reply](CommandReply r) {
    EXPECT_FALSE(reply) << "answered twice";
    reply = std::move(r);
  });
  // Silence becomes an error reply, so a row can expect "no reply" like any other body.
  return reply.value_or(CommandReply::error("no reply"));
}
// Works for JSON replies only: std::get throws if the body holds another alternative, such as
// bytes.
std::string body(const CommandReply& r) { return std::get<std::string>(r.body); }

constexpr ArgList kStateArgs{"flags", "label"};

TEST(ArgReader, ADeclaredCommandsReaderNamesTheDeclaredCommand) {
  CommandTable table;
  for (std::string_view name : {"save_window_state", "restore_state"}) {
    // Each entry is declared with its own name, and the reader handed to the handler uses that
    // name in its errors.
    table.emplace(name, declare(name, kStateArgs, [](const Args& args, const CommandCall&) {
                    auto flags = args.get<std::uint32_t>(kStateArgs["flags"]);
                    // The error text becomes the reply's JSON body, which is why the expected
                    // strings below carry their own quotes.
                    if (!flags) return CommandReply::error(flags.error());
                    return CommandReply::json(*flags);
                  }));
  }
  EXPECT_EQ(declared_args(table["restore_state"]),
            (std::vector<std::string_view>{"flags", "label"}));
  EXPECT_EQ(body(call(table["save_window_state"], Json{{"flags", 63}})), "63");
  // Whatever the call says its command is, the text names the command the entry declares.
  EXPECT_EQ(body(call(table["restore_state"], Json::object(), "plugin:other|thing")),
            R"("invalid args `flags` for command `restore_state`: command restore_state missing )"
            R"(required key flags")");
  EXPECT_EQ(body(call(table["save_window_state"], Json{{"flags", -1}})),
            R"("invalid args `flags` for command `save_window_state`: invalid type: integer )"
            R"(`-1`, expected u32")");
}

TEST(CommandGuard, AThrowBecomesTheOneAnswer) {
  struct Case {
    const char* name;
    CommandHandler handler;
    std::string expected;  // the reply's body; "no reply" when the handler never answers
    bool ok;
  };
  // The first answer stands: a throw or a second answer after it changes nothing. A thrown value
  // that is not a std::exception has no message to pass on, so a fixed text is used. A handler
  // that returns silently is left unanswered; that row's text comes from call().
  const Case cases[] = {
      {"exception", [](const CommandCall&, Responder) { throw std::runtime_error("exploded"); },
       R"("exploded")", false},
      {"not an exception", [](const CommandCall&, Responder) { throw 7; },
       R"("unexpected failure")", false},
      {"json", [](const CommandCall& c, Responder) { (void)std::get<Json>(c.payload).at("x"); },
       R"("[json.exception.type_error.304] cannot use at() with string")", false},
      {"answered, then threw",
       [](const CommandCall&, Responder respond) {
         respond(CommandReply::json(1));
         throw std::runtime_error("after");
       },
       "1", true},
      {"answered twice",
       [](const CommandCall&, Responder respond) {
         respond(CommandReply::json(1));
         respond(CommandReply::json(2));
       },
       "1", true},
      {"no answer", [](const CommandCall&, Responder) {}, R"("no reply")", false},
      {"answer", [](const CommandCall&, Responder respond) { respond(CommandReply::null()); },
       "null", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The payload is a JSON string on purpose: calling at("x") on it makes the JSON library throw
    // its own type error.
    auto reply = call(guarded(c.handler), Json("text"));
    EXPECT_EQ(reply.ok, c.ok);
    EXPECT_EQ(body(reply), c.expected);
  }
  // The reading forms are guarded too.
  auto reading = declare("probe", kProbeArgs, [](const Args&, const CommandCall&) -> CommandReply {
    throw std::runtime_error("in a reader");
  });
  EXPECT_EQ(body(call(reading, Json::object())), R"("in a reader")");
  // The return type is spelled out because a lambda whose body only throws would be deduced to
  // return void.
  auto now = answer_now([](const CommandCall&) -> CommandReply { throw 1; });
  EXPECT_EQ(body(call(now, Json::object())), R"("unexpected failure")");
}

// A loop whose workers are real threads, joined by the test.
class ThreadLoop : public platform::EventLoop {
 public:
  // Destroying a std::thread that is still joinable ends the process, so the workers are joined
  // even when a test leaves early.
  ~ThreadLoop() override { join(); }
  int run(platform::Task) override { return 0; }
  // Posting is refused, so a reply that relied on the main loop would not arrive and the count of
  // replies would show it.
  bool post(platform::Task) override { return false; }
  bool post_after(std::chrono::milliseconds, platform::Task) override { return false; }
  bool request_exit(int) override { return false; }
  // Starts one thread per task. The vector has no lock, so spawn and join belong to the thread
  // that owns the loop, not to a running task.
  void spawn(platform::Task task) override { workers_.emplace_back(std::move(task)); }
  void spawn_remote(platform::Task task) override { spawn(std::move(task)); }
  bool stop_workers(std::chrono::milliseconds) override { return true; }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void join() {
    for (auto& w : workers_) w.join();
    // Joining a thread twice throws, so the list is emptied and the destructor's later call finds
    // nothing to do.
    workers_.clear();
  }

 private:
  // The thread that constructs the loop counts as the main one.
  std::thread::id main_ = std::this_thread::get_id();
  std::vector<std::thread> workers_;
};

TEST(AnswerOnWorker, TheWorkersReplyOrItsThrowAnswersFromTheWorker) {
  struct Case {
    const char* name;
    std::function<CommandReply()> work;
    std::string expected;
  };
  const Case cases[] = {
      {"reply", [] { return CommandReply::json("done"); }, R"("done")"},
      {"error", [] { return CommandReply::error("refused"); }, R"("refused")"},
      {"exception", []() -> CommandReply { throw std::runtime_error("broke"); }, R"("broke")"},
      {"not an exception", []() -> CommandReply { throw 1; }, R"("unexpected failure")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ThreadLoop loop;
    std::vector<CommandReply> replies;
    // Starts as true so that the check at the end fails unless the responder really ran on another
    // thread.
    bool on_main = true;
    answer_on_worker(
        loop,
        [&](CommandReply r) {
          on_main = loop.on_main_thread();
          replies.push_back(std::move(r));
        },
        c.work);
    // The worker writes replies and on_main without a lock; joining it first makes those writes
    // complete and visible to the checks below.
    loop.join();
    // Stops here when there is no reply, since the next check reads the first element.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(body(replies[0]), c.expected);
    EXPECT_FALSE(on_main);
  }
}

}  // namespace
}  // namespace ombrel::runtime
