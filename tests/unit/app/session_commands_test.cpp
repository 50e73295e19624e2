/*
 * Checks the commands a page can call to read, write and clear its session token and to quit the
 * app, down to the exact JSON text of each answer. The run helper calls a handler with a payload
 * and turns its reply into an Outcome, which the tests compare with ok or err. The session
 * handlers share one fake credential store, so a token written by one is seen by the others, and
 * tests can plant raw bytes or error codes beneath them. Quitting is tested through hooks that
 * write to a log, which shows the order of the steps.
 */
#include "src/lib/session_commands.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/fake/credential_store.h"

namespace {

using ombrel::platform::FakeCredentialStore;
using ombrel::runtime::Bytes;
using ombrel::runtime::CommandCall;
using ombrel::runtime::CommandHandler;
using ombrel::runtime::CommandReply;
using ombrel::runtime::Json;
using ombrel::runtime::Payload;
using Op = FakeCredentialStore::Op;

// Name of the store entry. Tests that plant bytes directly must use the same name as the handlers,
// or session_get would find nothing.
const std::string kTarget = "session.app.ombrel.desktop";
// Prefix shared by the errors for a missing or wrongly typed token; the cases append the specific
// reason.
const std::string kArgs = "invalid args `token` for command `session_set`: ";
// The limit applies to the UTF-16 blob in bytes, despite the word chars: 2560 bytes hold 1280
// two-byte units.
const std::string kTooLong =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

// The outcome as the page sees it: ok or not, and the JSON body.
struct Outcome {
  bool ok;
  std::string body;
  bool operator==(const Outcome&) const = default;
  // Printing is cut at 200 bytes so that a failing case with a token of several thousand
  // characters stays readable.
  friend std::ostream& operator<<(std::ostream& os, const Outcome& o) {
    return os << (o.ok ? "ok " : "error ") << o.body.substr(0, 200);
  }
};

// Compares serialised JSON, so ok(nullptr) expects the body null, while ok("") expects a pair of
// quotes. That keeps "no token" and "empty token" apart.
Outcome ok(const Json& value) { return {true, value.dump()}; }
// An error body is a JSON string, so the text is quoted and escaped the same way as a value.
Outcome err(const std::string& text) { return {false, Json(text).dump()}; }

// The callback refers to locals of this function, so the handler must answer before it returns; a
// later answer would write to dead variables. The body must hold text, since std::get throws for
// another alternative.
Outcome run(const CommandHandler& handler, Payload payload = Json::object()) {
  CommandCall call;
  call.payload = std::move(payload);
  int answers = 0;
  // Stays in place if the handler never answers, so the failed comparison shows what happened.
  Outcome out{false, "<no answer>"};
  handler(call, [&](CommandReply reply) {
    ++answers;
    out = {reply.ok, std::get<std::string>(reply.body)};
  });
  // Neither silence nor a second answer is accepted, which comparing the last outcome alone would
  // miss.
  EXPECT_EQ(answers, 1);
  return out;
}

struct Commands : ::testing::Test {
  // Must stay above the handlers: members are initialised in declaration order, and each handler
  // is built from this pointer.
  std::shared_ptr<FakeCredentialStore> os = std::make_shared<FakeCredentialStore>();
  CommandHandler get = ombrel::app::session_get(os);
  CommandHandler set = ombrel::app::session_set(os);
  CommandHandler clear = ombrel::app::session_clear(os);

  Outcome set_token(const Json& token) { return run(set, Json{{"token", token}}); }
};

struct SetCase {
  const char* name;
  Payload payload;
  Outcome expected;
  bool writes;  // whether the store was asked to write
};

// Commands already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class SessionSet : public Commands, public ::testing::WithParamInterface<SetCase> {};

TEST_P(SessionSet, AnswersAndTouchesTheStoreOnlyWhenValid) {
  const auto& c = GetParam();
  EXPECT_EQ(run(set, c.payload), c.expected);
  // An empty call list is stricter than "no write": a rejected payload must not even cause a read.
  EXPECT_EQ(!os->calls.empty(), c.writes);
}

// One character that takes four bytes in UTF-8 and two units in UTF-16, so it counts differently
// against the two length limits.
const std::string kAstral = "\xF0\x9F\x98\x80";
std::string astral(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += kAstral;
  return s;
}
// Built from kArgs, so it has to stay below it; globals in one source file are initialised from
// top to bottom.
const std::string kMissing = kArgs + "command session_set missing required key token";

// Two limits apply in turn. The command first counts UTF-8 bytes: 1024 astral characters make 4096
// and pass, 1025 make 4100 and give "token too long". The store then counts UTF-16 bytes: 1280
// ASCII letters make 2560 and fit, 1281 make 2562 and do not. The first 1024 astral characters
// also take 4096 bytes as UTF-16, so they fail at this second step.
INSTANTIATE_TEST_SUITE_P(
    Payloads, SessionSet,
    ::testing::Values(
        SetCase{"Token", Json{{"token", "abc"}}, ok(nullptr), true},
        SetCase{"OtherKeysIgnored", Json{{"token", "abc"}, {"x", 1}}, ok(nullptr), true},
        SetCase{"EmptyObject", Json::object(), err(kMissing), false},
        SetCase{"NotAnObject", Json("abc"), err(kMissing), false},
        SetCase{"NullPayload", Json(nullptr), err(kMissing), false},
        SetCase{"JsonArray", Json::array({1, 2}), err(kMissing), false},
        SetCase{"BytesPayload", Bytes{1, 2, 3},
                err(kArgs +
                    "command session_set expected a value for key token but the IPC call used a "
                    "bytes payload"),
                false},
        SetCase{"NullToken", Json{{"token", nullptr}},
                err(kArgs + "invalid type: null, expected a string"), false},
        SetCase{"IntegerToken", Json{{"token", 5}},
                err(kArgs + "invalid type: integer `5`, expected a string"), false},
        SetCase{"NegativeToken", Json{{"token", -7}},
                err(kArgs + "invalid type: integer `-7`, expected a string"), false},
        SetCase{"FloatToken", Json{{"token", 1.5}},
                err(kArgs + "invalid type: floating point `1.5`, expected a string"), false},
        SetCase{"BoolToken", Json{{"token", true}},
                err(kArgs + "invalid type: boolean `true`, expected a string"), false},
        SetCase{"ArrayToken", Json{{"token", Json::array()}},
                err(kArgs + "invalid type: sequence, expected a string"), false},
        SetCase{"ObjectToken", Json{{"token", Json::object()}},
                err(kArgs + "invalid type: map, expected a string"), false},
        SetCase{"Ascii1280", Json{{"token", std::string(1280, 'x')}}, ok(nullptr), true},
        // 1281..4096 bytes pass the length check and are refused by the store, unwritten.
        SetCase{"Ascii1281", Json{{"token", std::string(1281, 'x')}}, err(kTooLong), false},
        SetCase{"Ascii4096", Json{{"token", std::string(4096, 'x')}}, err(kTooLong), false},
        SetCase{"Astral1024Is4096Bytes", Json{{"token", astral(1024)}}, err(kTooLong), false},
        SetCase{"Ascii4097", Json{{"token", std::string(4097, 'x')}}, err("token too long"), false},
        SetCase{"Astral1025Is4100Bytes", Json{{"token", astral(1025)}}, err("token too long"),
                false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Commands, EmptyTokenReadsBackAsEmptyNotNull) {
  EXPECT_EQ(set_token(""), ok(nullptr));
  EXPECT_EQ(run(get), ok(""));
}

TEST_F(Commands, TokenRoundTripsWithNulAndNonAscii) {
  // The explicit length 3 keeps the text after the NUL; built from the bare literal, the string
  // would end at "a".
  const std::string token = std::string("a\0b", 3) + "\xEC\x95\x88" + kAstral;
  EXPECT_EQ(set_token(token), ok(nullptr));
  EXPECT_EQ(run(get), ok(token));
}

// Clearing when nothing is stored succeeds, also twice in a row, so a page can sign out without
// first asking whether a session exists.
TEST_F(Commands, EmptyStoreIsNotAnError) {
  EXPECT_EQ(run(get), ok(nullptr));
  EXPECT_EQ(run(clear), ok(nullptr));
  EXPECT_EQ(run(clear), ok(nullptr));
  EXPECT_EQ(set_token("t"), ok(nullptr));
  EXPECT_EQ(run(clear), ok(nullptr));
  EXPECT_EQ(run(get), ok(nullptr));
}

TEST_F(Commands, PayloadOfGetAndClearIsIgnored) {
  EXPECT_EQ(set_token("t"), ok(nullptr));
  EXPECT_EQ(run(get, Bytes{1}), ok("t"));
  EXPECT_EQ(run(get, Json("x")), ok("t"));
  EXPECT_EQ(run(clear, Bytes{1}), ok(nullptr));
}

TEST_F(Commands, EveryCallReadsTheStoreAfresh) {
  EXPECT_EQ(run(get), ok(nullptr));
  // The letter x as one little-endian UTF-16 unit, the form in which tokens are stored. Seeing it
  // at once shows that the handler caches no earlier answer.
  os->put_raw(kTarget, {'x', 0});  // written behind the program's back
  EXPECT_EQ(run(get), ok("x"));
  os->entries.clear();
  EXPECT_EQ(run(get), ok(nullptr));
}

TEST_F(Commands, OddBlobFailsToReadButClears) {
  // Three bytes cannot form whole two-byte units, so decoding fails. Clearing does not decode,
  // which leaves the page a way out of an unreadable entry.
  os->put_raw(kTarget, {'x', 0, 'y'});
  EXPECT_EQ(run(get), err("Data is not UTF-8 encoded"));
  EXPECT_EQ(run(clear), ok(nullptr));
  EXPECT_EQ(run(get), ok(nullptr));
}

TEST_F(Commands, StoreFailuresReachThePageAsTheirText) {
  const std::string unavailable =
      "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
  const std::string denied = "Platform secure storage failure: Windows error code 5";
  EXPECT_EQ(set_token("kept"), ok(nullptr));
  for (auto [code, text] : {std::pair{1312u, unavailable}, std::pair{5u, denied}}) {
    // Read, write and remove fail separately in the fake, so all three are set to the same code
    // before each handler is tried.
    os->read_error = os->write_error = os->remove_error = code;
    EXPECT_EQ(run(get), err(text));
    EXPECT_EQ(set_token("new"), err(text));
    EXPECT_EQ(run(clear), err(text));
  }
  // Only reading works again. Finding the old token proves that neither the failed writes nor the
  // failed removals changed the entry.
  os->read_error.reset();
  EXPECT_EQ(run(get), ok("kept"));
}

TEST(AppQuit, EndsThroughTheLoopOrElseCleansUpAndExits) {
  struct Case {
    const char* name;
    bool has_request;
    bool delivered;
    std::vector<std::string> expected;
  } cases[] = {
      {"Delivered", true, true, {"request 0"}},
      {"NotDelivered", true, false, {"request 0", "clean up", "end 0"}},
      {"NoLoop", false, false, {"clean up", "end 0"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    ombrel::app::QuitHooks hooks;
    // In the NoLoop case request_exit stays unset, and the quit command must cope with that
    // instead of calling it.
    if (c.has_request) {
      hooks.request_exit = [&](int code) {
        log.push_back("request " + std::to_string(code));
        // True means the loop took the request and will do the rest; false makes the command clean
        // up and end the process itself, in that order.
        return c.delivered;
      };
    }
    hooks.clean_up = [&] { log.push_back("clean up"); };
    hooks.end_process = [&](int code) { log.push_back("end " + std::to_string(code)); };
    // The end_process hook returns here, so a reply can be observed even on the path that ends the
    // process. The bytes payload shows that this command ignores its arguments.
    EXPECT_EQ(run(ombrel::app::app_quit(hooks), Bytes{9}), ok(nullptr)) << c.name;
    EXPECT_EQ(log, c.expected) << c.name;
  }
}

// Both the names and their order are compared, so adding, renaming or moving a command has to be
// matched here.
TEST(PageCommands, NamesTheFourCommands) {
  auto table = ombrel::app::page_commands(std::make_shared<FakeCredentialStore>(), {});
  std::vector<std::string> names;
  for (const auto& [name, handler] : table) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"session_get", "session_set", "session_clear", "app_quit"}));
}

}  // namespace
