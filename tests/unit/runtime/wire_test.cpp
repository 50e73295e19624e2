/*
 * Checks the boundary where text and bytes from the page become command calls and where answers
 * turn back into script text or scheme responses. A call comes in as a POST with headers or as one
 * posted JSON message, and both parsers return either a call or an error text. The tests are
 * mainly tables run through one loop. POST tests start from one good set of headers and change it
 * per case, so a failure points at the changed header. Error texts are mostly compared in full, so
 * rewording one in the parser breaks a row here.
 */
#include "runtime/wire.h"

#include <gtest/gtest.h>

#include "runtime/bridge.h"

namespace ombrel::runtime {
namespace {

constexpr const char* kKey = "k3y.0123456789abcdef";

// The headers are taken as given and nothing is filled in, so a header left out of the list is
// truly absent from the request. The body is copied by its full length, so a zero byte would not
// cut it short.
platform::SchemeRequest post(std::vector<std::pair<std::string, std::string>> headers,
                             std::string body = "", std::string url = "ipc://localhost/cmd") {
  platform::SchemeRequest r;
  r.method = "POST";
  r.url = std::move(url);
  r.headers.items = std::move(headers);
  r.body.assign(body.begin(), body.end());
  return r;
}

// The two ids differ on purpose: a parser that swapped resolve and reject would give callback 22
// and error 11, and ReadsPayloadByMediaType would catch it.
std::vector<std::pair<std::string, std::string>> good_headers() {
  return {{"Content-Type", "application/json"},
          {"Ombrel-Key", kKey},
          {"Origin", "https://app.example"},
          {"Ombrel-Resolve", "11"},
          {"Ombrel-Reject", "22"}};
}

// good_headers() with one header replaced (value) or removed (nullopt).
std::vector<std::pair<std::string, std::string>> with(const std::string& name,
                                                      std::optional<std::string> value) {
  auto h = good_headers();
  // The name must be spelled exactly as in good_headers(): "origin" would remove nothing and then
  // add a second header. A replaced header moves to the end of the list, so the order of the
  // headers is not kept.
  std::erase_if(h, [&](const auto& kv) { return kv.first == name; });
  if (value) h.emplace_back(name, *value);
  return h;
}

// The rows run from the content type over key, origin and ids to the body, but a row with one
// fault proves no order. The two cases pushed after the table, which have several faults at once,
// do that.
TEST(IpcPost, RejectsInTheFixedOrderWithTextsNamingTheHeader) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string error;
  };
  // The ids share this ending. 4294967296 is 2^32, one more than 32 bits hold, and it gets the
  // same text as "12a", "-1" and an empty value.
  const std::string u32_text = " header value must be a 32-bit unsigned integer";
  std::vector<Case> cases = {
      {"bad media type", with("Content-Type", "json"), "{}", "unknown content type"},
      {"key absent", with("Ombrel-Key", std::nullopt), "{}", "missing Ombrel-Key header"},
      {"key with control byte", with("Ombrel-Key", "a\x01"), "{}",
       "Ombrel-Key header value must be a string"},
      {"origin absent", with("Origin", std::nullopt), "{}", "missing Origin header"},
      {"origin not ascii", with("Origin", "https://\xc3\xa9.example"), "{}",
       "Origin header value must be a string"},
      {"origin not a url", with("Origin", "no url"), "{}", "Origin header is not a valid URL"},
      {"resolve absent", with("Ombrel-Resolve", std::nullopt), "{}",
       "missing Ombrel-Resolve header"},
      {"resolve not a number", with("Ombrel-Resolve", "12a"), "{}", "Ombrel-Resolve" + u32_text},
      {"resolve too large", with("Ombrel-Resolve", "4294967296"), "{}",
       "Ombrel-Resolve" + u32_text},
      {"resolve signed", with("Ombrel-Resolve", "-1"), "{}", "Ombrel-Resolve" + u32_text},
      {"reject absent", with("Ombrel-Reject", std::nullopt), "{}", "missing Ombrel-Reject header"},
      {"reject empty", with("Ombrel-Reject", ""), "{}", "Ombrel-Reject" + u32_text},
      {"other media type", with("Content-Type", "text/plain;charset=utf-8"), "x",
       "content type text/plain;charset=utf-8 is not implemented"},
      {"json nested too deep", good_headers(), std::string(300, '[') + std::string(300, ']'),
       "JSON nested too deeply"},
  };
  // Several faults at once: the earliest check wins.
  auto key_and_origin = with("Ombrel-Key", std::nullopt);
  // with() changes one header per call, so the second one is erased by hand.
  std::erase_if(key_and_origin, [](const auto& kv) { return kv.first == "Origin"; });
  cases.push_back({"key before origin", key_and_origin, "{}", "missing Ombrel-Key header"});
  auto origin_and_ids = with("Origin", "no url");
  std::erase_if(origin_and_ids, [](const auto& kv) { return kv.first == "Ombrel-Resolve"; });
  // This request has three faults: a bad origin, no resolve id and the broken JSON body "{". The
  // origin's text has to win over both others.
  cases.push_back({"origin before ids", origin_and_ids, "{", "Origin header is not a valid URL"});

  for (const auto& c : cases) {
    auto parsed = parse_ipc_post(post(c.headers, c.body));
    // The test must stop here when a row parses, since error() may not be read from a result that
    // holds a value.
    ASSERT_FALSE(parsed) << c.what;
    EXPECT_EQ(parsed.error(), c.error) << c.what;
  }
}

// Just the words "parse error" are looked for, because the rest of the text comes from the JSON
// reader and can change with it.
TEST(IpcPost, InvalidJsonGivesTheReadersText) {
  auto parsed = parse_ipc_post(post(good_headers(), "{\"a\":"));
  ASSERT_FALSE(parsed);
  EXPECT_NE(parsed.error().find("parse error"), std::string::npos) << parsed.error();
}

TEST(IpcPost, ReadsPayloadByMediaType) {
  struct Case {
    std::optional<std::string> content_type;
    std::string body;
    Payload expected;
  };
  // An empty JSON body counts as {} and is no error, while the body null stays a JSON null. The
  // media type is matched without regard to case, and a parameter such as charset does not matter.
  // The body "{}" under an absent or unreadable type stays two raw bytes and is not parsed.
  const Case cases[] = {
      {"application/json", "", Json::object()},
      {"application/json", "[1,\"x\"]", Json::parse("[1,\"x\"]")},
      {"Application/JSON; charset=utf-8", "null", Json()},
      {"application/octet-stream", "ab", Bytes{'a', 'b'}},
      {std::nullopt, "{}", Bytes{'{', '}'}},     // absent: raw bytes
      {"text/\xc3\xa9", "{}", Bytes{'{', '}'}},  // not visible ASCII: raw bytes
  };
  for (const auto& c : cases) {
    auto parsed = parse_ipc_post(post(with("Content-Type", c.content_type), c.body));
    ASSERT_TRUE(parsed) << c.body << ": " << parsed.error();
    EXPECT_EQ(parsed->payload, c.expected) << c.body;
    EXPECT_EQ(parsed->callback, 11u);
    EXPECT_EQ(parsed->error, 22u);
    EXPECT_EQ(parsed->key, kKey);
  }
}

TEST(IpcPost, CommandIsThePathPercentDecoded) {
  // %3A and %7C decode to ":" and "|". %FF alone is not valid UTF-8 and becomes U+FFFD, the bytes
  // ef bf bd. The expected text is split before "b" because C++ would otherwise read that letter
  // as one more hex digit of \xbd. A bare "/" gives an empty command, which parses without an
  // error.
  const std::pair<std::string, std::string> cases[] = {
      {"ipc://localhost/session_get", "session_get"},
      {"http://ipc.localhost/plugin%3Aevent%7Clisten", "plugin:event|listen"},
      {"ipc://localhost/a%FFb",
       "a\xef\xbf\xbd"
       "b"},
      {"ipc://localhost/", ""},
  };
  for (const auto& [url, command] : cases) {
    auto parsed = parse_ipc_post(post(good_headers(), "{}", url));
    ASSERT_TRUE(parsed) << url;
    EXPECT_EQ(parsed->command, command) << url;
  }
}

// 4294967295 is the largest 32-bit value and must pass whole. The header is sent as Ombrel-Channel
// and looked up as ombrel-channel, so the lookup ignores case.
TEST(PostedMessage, ReadsEveryField) {
  auto call = parse_posted_message(
      R"({"cmd":"plugin:x|y","callback":1,"error":4294967295,"payload":{"a":[1]},)"
      R"("options":{"headers":{"Ombrel-Channel":"7"},"customProtocolIpcBlocked":true},"key":"k"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->command, "plugin:x|y");
  EXPECT_EQ(call->callback, 1u);
  EXPECT_EQ(call->error, 4294967295u);
  EXPECT_EQ(call->payload, Json::parse(R"({"a":[1]})"));
  EXPECT_EQ(call->headers.get("ombrel-channel"), "7");
  EXPECT_TRUE(call->ipc_blocked);
  EXPECT_EQ(call->key, "k");
}

TEST(PostedMessage, MalformedMessagesAreRefusedWithoutEchoingThem) {
  // The rows go from text that is no JSON object, over a missing or wrongly typed field and ids
  // that are negative, fractional or 2^32, to options of the wrong type. Rows that hold
  // "secret-key" also prove that the key stays out of the error text; the others prove just the
  // refusal.
  const char* cases[] = {
      "",
      "not json",
      "[]",
      R"({"callback":1,"error":2,"key":"secret-key"})",
      R"({"cmd":1,"callback":1,"error":2,"key":"secret-key"})",
      R"({"cmd":"c","callback":1,"error":2})",
      R"({"cmd":"c","callback":-1,"error":2,"key":"secret-key"})",
      R"({"cmd":"c","callback":1.5,"error":2,"key":"secret-key"})",
      R"({"cmd":"c","callback":1,"error":4294967296,"key":"secret-key"})",
      R"({"cmd":"c","callback":1,"error":2,"key":"secret-key","options":[]})",
      R"({"cmd":"c","callback":1,"error":2,"key":"secret-key","options":{"headers":{"a":1}}})",
      R"({"cmd":"c","callback":1,"error":2,"key":"secret-key","options":{"customProtocolIpcBlocked":1}})",
  };
  for (const char* text : cases) {
    auto call = parse_posted_message(text);
    ASSERT_FALSE(call) << text;
    EXPECT_EQ(call.error().find("secret-key"), std::string::npos) << call.error();
  }
}

TEST(SettleScript, LargeObjectsAndArraysGoThroughJsonParse) {
  EXPECT_EQ(settle_script(5, "{\"a\":1}"), "window.__OMBREL__.settle(5, {\"a\":1})");
  EXPECT_EQ(settle_script(5, "\"x\""), "window.__OMBREL__.settle(5, \"x\")");

  // Makes a text of exactly the given size: spaces up to size - 1, then the closing character.
  // JSON allows spaces between tokens, so the text stays valid. For 10240 that is "[1", 10237
  // spaces and "]". A head longer than size - 1 would be cut.
  auto padded = [](std::string head, std::size_t size, char last) {
    head.resize(size - 1, ' ');
    return head + last;
  };
  // Exactly 10240 bytes stays as it is; one more goes through JSON.parse.
  std::string at_limit = padded("[1", 10240, ']');
  EXPECT_EQ(settle_script(1, at_limit), "window.__OMBREL__.settle(1, " + at_limit + ")");
  std::string big = padded(
      "{\"q\":\"it's \\\\ a\xe2\x80\xa8"
      "b\xe2\x80\xa9\"",
      10241, '}');
  std::string script = settle_script(1, big);
  EXPECT_TRUE(
      script.starts_with("window.__OMBREL__.settleText(1, '{\"q\":\"it\\'s \\\\\\\\ "
                         "a\\u2028b\\u2029\""))
      << script.substr(0, 80);
  EXPECT_TRUE(script.ends_with("}')"));
  // A long string value is not an object or array.
  std::string long_string = "\"" + std::string(20000, 'x') + "\"";
  EXPECT_EQ(settle_script(1, long_string), "window.__OMBREL__.settle(1, " + long_string + ")");
}

TEST(Channels, ChannelTextIsPrefixAndDecimalId) {
  // A text that does not start with the exact prefix, colon included, is an invalid string; one
  // that does but has no decimal 32-bit number after it has an invalid ID. One leading plus is
  // accepted, while a minus, a trailing space or a hex form is not.
  const std::pair<const char*, std::expected<std::uint32_t, std::string>> cases[] = {
      {"__CHANNEL__:0", 0u},
      {"__CHANNEL__:4294967295", 4294967295u},
      {"__CHANNEL__:+7", 7u},
      {"__CHANNEL__", std::unexpected("invalid channel string")},
      {"__CHANNEL__:", std::unexpected("invalid channel ID")},
      {"__channel__:12", std::unexpected("invalid channel string")},
      {"x__CHANNEL__:12", std::unexpected("invalid channel string")},
      {"__CHANNEL__:4294967296", std::unexpected("invalid channel ID")},
      {"__CHANNEL__:-1", std::unexpected("invalid channel ID")},
      {"__CHANNEL__:+", std::unexpected("invalid channel ID")},
      {"__CHANNEL__:1 ", std::unexpected("invalid channel ID")},
      {"__CHANNEL__:0x1", std::unexpected("invalid channel ID")},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_channel_ref(text), expected) << text;
}

TEST(Channels, InlineLimitsAndScripts) {
  // Both limits are exclusive: 8191 characters of text go inline and 8192 do not, and for bytes
  // the step is from 1023 to 1024. A byte is written as a decimal number and can take four
  // characters with its comma, so 1023 bytes may grow to about 4 KB of script.
  EXPECT_TRUE(channel_inline(std::string(8191, ' ')));
  EXPECT_FALSE(channel_inline(std::string(8192, ' ')));
  EXPECT_TRUE(channel_inline(Bytes(1023)));
  EXPECT_FALSE(channel_inline(Bytes(1024)));
  EXPECT_EQ(channel_inline_script(9, 2, std::string("{\"a\":1}")),
            "window.__OMBREL__.settle(9, { message: {\"a\":1}, index: 2 })");
  EXPECT_EQ(channel_inline_script(9, 0, Bytes{0, 255}),
            "window.__OMBREL__.settle(9, { message: window.__OMBREL__.bytes([0,255]), index: 0 })");
  // This form holds no message, just the three numbers in the order of the arguments.
  EXPECT_EQ(channel_fetch_script(9, 3, 42), "window.__OMBREL__.settleTaken(9, 3, 42)");
}

TEST(IpcResponses, EveryReplyCarriesCorsHeaders) {
  // A browser hides a header like Ombrel-Outcome from a script of another origin unless the reply
  // names it as exposed. The list therefore mixes a preflight, an error status and answers with
  // null, an error and bytes.
  const platform::SchemeResponse replies[] = {
      ipc_preflight(), ipc_text(405, "x"), ipc_answer(CommandReply::null()),
      ipc_answer(CommandReply::error("e")), ipc_answer(CommandReply::bytes({1}))};
  for (const auto& r : replies) {
    EXPECT_EQ(r.headers.get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(r.headers.get("Access-Control-Expose-Headers"), "Ombrel-Outcome");
  }
}

}  // namespace
}  // namespace ombrel::runtime
