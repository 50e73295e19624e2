/*
 * Tests how a session token becomes one entry in the credential store and comes back. Tokens go in
 * as UTF-8, are kept as UTF-16 little endian bytes, and are decoded again on reading. The tests
 * share a fixture that holds both the SessionStore and the fake store beneath it, so they can
 * plant raw bytes, inject error codes and see which calls got through. Parameterized suites cover
 * sizes on either side of the limit, undecodable blobs and the translation of error codes, and a
 * last test checks the attribute limits directly.
 */
#include "src/lib/session_store.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ombrel/version.h"
#include "platform/fake/credential_store.h"

namespace {

using ombrel::app::check_attributes;
using ombrel::app::SessionStore;
using ombrel::app::StoreErrorKind;
using ombrel::platform::CredentialRecord;
using ombrel::platform::FakeCredentialStore;
using Op = FakeCredentialStore::Op;
using Blob = std::vector<std::uint8_t>;

const std::string kTarget = "session.app.ombrel.desktop";
// The message says chars, but the limit is held in bytes of UTF-16: 1280 ASCII letters fill it
// exactly, and one more makes 2562.
const std::string kTooLong =
    "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Four bytes in UTF-8 and, as two 16-bit units, four bytes in the blob too; an ASCII letter grows
// from one byte to two.
const std::string kAstral = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16

// Each test gets a new fixture, so no entry or injected error carries over. The order of the
// members matters: store is built from os, which must already exist.
struct Fixture : ::testing::Test {
  std::shared_ptr<FakeCredentialStore> os = std::make_shared<FakeCredentialStore>();
  SessionStore store{os};
};

using SessionStoreTest = Fixture;

TEST_F(SessionStoreTest, WritesTheEntryLayout) {
  // U+AC00 is stored low byte first as 00 AC. U+1F600 becomes the units D83D and DE00, hence 3D D8
  // 00 DE, which makes ten bytes for the whole token.
  ASSERT_TRUE(store.set("ab\xEA\xB0\x80" + kAstral));  // a, b, U+AC00, U+1F600
  const auto* entry = os->find(kTarget);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->user, "session");
  EXPECT_EQ(entry->alias, "");
  // It names the store code's version: the program's, from the build.
  EXPECT_EQ(entry->comment, std::string("Ombrel desktop SessionStore ") + ombrel::version::kText);
  // The version text is part of the comment, so a longer one could push it over the 256 bytes that
  // check_attributes accepts.
  EXPECT_LE(entry->comment.size(), 256u);
  // UTF-16 little endian, no byte-order mark, no terminator.
  EXPECT_EQ(entry->blob, (Blob{'a', 0, 'b', 0, 0x00, 0xAC, 0x3D, 0xD8, 0x00, 0xDE}));
  // One write and nothing else: set does not read or remove an earlier entry first.
  EXPECT_EQ(os->calls, (std::vector<FakeCredentialStore::Call>{{Op::Write, kTarget}}));
}

struct RoundTrip {
  const char* name;
  std::string token;
  std::size_t blob_bytes;
};

class SessionStoreRoundTrip : public Fixture, public ::testing::WithParamInterface<RoundTrip> {};

TEST_P(SessionStoreRoundTrip, StoresAndReadsBackUnchanged) {
  const auto& c = GetParam();
  ASSERT_TRUE(store.set(c.token));
  // The stored size is checked apart from the round trip, which any encoding that undoes itself
  // would pass.
  EXPECT_EQ(os->find(kTarget)->blob.size(), c.blob_bytes);
  auto back = store.get();
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, c.token);
}

// NulInside gives its length explicitly, since a string built from the bare literal would end at
// the first NUL. The last three reach exactly 2560 bytes in different ways: 1280 letters, 640
// pairs of four bytes each, and 1278 letters plus one pair, which is 1280 units.
INSTANTIATE_TEST_SUITE_P(
    Tokens, SessionStoreRoundTrip,
    ::testing::Values(RoundTrip{"Empty", "", 0}, RoundTrip{"Ascii", "eyJhbGciOi.x-y_z", 32},
                      RoundTrip{"NulInside", std::string("a\0b\0", 4), 8},
                      RoundTrip{"Hangul", "\xEC\x95\x88\xEB\x85\x95", 4},
                      RoundTrip{"Ascii1280", std::string(1280, 'x'), 2560},
                      RoundTrip{"Astral640", repeat(kAstral, 640), 2560},
                      RoundTrip{"Mixed1280Units", std::string(1278, 'x') + kAstral, 2560}),
    [](const auto& info) { return std::string(info.param.name); });

struct TooLong {
  const char* name;
  std::string token;
};

class SessionStoreTooLong : public Fixture, public ::testing::WithParamInterface<TooLong> {};

TEST_P(SessionStoreTooLong, RefusesAndKeepsTheOldEntry) {
  ASSERT_TRUE(store.set("old"));
  // Forgets the write of "old", so that an empty list below shows the token was refused before the
  // credential store was called.
  os->calls.clear();
  auto r = store.set(GetParam().token);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreErrorKind::AttributeTooLong);
  EXPECT_EQ(r.error().text(), kTooLong);
  EXPECT_TRUE(os->calls.empty());
  EXPECT_EQ(*store.get(), "old");
}

// Just over the limit: 1281 letters take 2562 bytes, 641 pairs take 2564, and 1279 letters plus
// one pair make 1281 units. Counting code points would let the last two through, at 641 and 1280.
INSTANTIATE_TEST_SUITE_P(Tokens, SessionStoreTooLong,
                         ::testing::Values(TooLong{"Ascii1281", std::string(1281, 'x')},
                                           TooLong{"Ascii4096", std::string(4096, 'x')},
                                           TooLong{"Astral641", repeat(kAstral, 641)},
                                           TooLong{"Mixed1281Units",
                                                   std::string(1279, 'x') + kAstral}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadBlob {
  const char* name;
  Blob blob;
};

class SessionStoreBadBlob : public Fixture, public ::testing::WithParamInterface<BadBlob> {};

TEST_P(SessionStoreBadBlob, ReadsAsUndecodableAndStillDeletes) {
  // Planted directly in the fake, because set encodes whole UTF-16 units and could not produce
  // these blobs.
  os->put_raw(kTarget, GetParam().blob);
  auto r = store.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreErrorKind::UndecodableData);
  EXPECT_EQ(r.error().text(), "Data is not UTF-8 encoded");
  // Removal does not depend on decoding, so an unreadable entry can still be cleared.
  EXPECT_TRUE(store.clear());
  EXPECT_EQ(os->find(kTarget), nullptr);
}

// The first two have an odd number of bytes and cannot be split into units. The others split
// evenly but break the pairing rule: a high surrogate (3D D8) needs a low one right after it, and
// a low one (00 DE) may not stand alone.
INSTANTIATE_TEST_SUITE_P(Blobs, SessionStoreBadBlob,
                         ::testing::Values(BadBlob{"OneByte", {'a'}},
                                           BadBlob{"OddLength", {'a', 0, 'b'}},
                                           BadBlob{"HighSurrogateAtEnd", {'a', 0, 0x3D, 0xD8}},
                                           BadBlob{"HighSurrogateThenAscii", {0x3D, 0xD8, 'a', 0}},
                                           BadBlob{"TwoHighSurrogates", {0x3D, 0xD8, 0x3D, 0xD8}},
                                           BadBlob{"LoneLowSurrogate", {0x00, 0xDE, 'a', 0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// In order: a byte UTF-8 does not use, a sequence cut short, an overlong form of "/", an encoded
// surrogate (U+D800), and U+110000, one past the last code point.
TEST_F(SessionStoreTest, InvalidUtf8TokenIsRefusedUnwritten) {
  for (const std::string bad : {"\xFF", "a\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    auto r = store.set(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, StoreErrorKind::UndecodableData);
  }
  EXPECT_TRUE(os->calls.empty());
}

TEST_F(SessionStoreTest, MissingEntryIsNotFound) {
  for (auto r : {store.get().error(), store.clear().error()}) {
    EXPECT_EQ(r.kind, StoreErrorKind::NotFound);
    EXPECT_EQ(r.text(), "No matching entry found in secure storage");
  }
}

struct OsFailure {
  std::uint32_t code;
  StoreErrorKind kind;
  std::string text;
};

class SessionStoreOsFailure : public Fixture, public ::testing::WithParamInterface<OsFailure> {};

// The entry exists throughout, so even NotFound for 1168 comes from the injected code and not from
// an absent entry.
TEST_P(SessionStoreOsFailure, MapsTheCodeForEveryOperationAndKeepsTheEntry) {
  const auto& c = GetParam();
  ASSERT_TRUE(store.set("kept"));
  os->read_error = os->write_error = os->remove_error = c.code;
  for (auto e : {store.get().error(), store.set("new").error(), store.clear().error()}) {
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.text(), c.text);
  }
  // Only reading is restored. Getting "kept" back shows that neither the failed set nor the failed
  // clear touched the entry.
  os->read_error.reset();
  EXPECT_EQ(*store.get(), "kept");
}

// Codes 1168 and 1312 have kinds of their own; the others listed share StorageFailure, with a
// symbolic name in the text for some and the plain number for 5 and 4294967295. The last is the
// largest 32-bit value and would print as -1 if it were treated as signed.
INSTANTIATE_TEST_SUITE_P(
    Codes, SessionStoreOsFailure,
    ::testing::Values(
        OsFailure{1168, StoreErrorKind::NotFound, "No matching entry found in secure storage"},
        OsFailure{1312, StoreErrorKind::StorageUnavailable,
                  "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
        OsFailure{5, StoreErrorKind::StorageFailure,
                  "Platform secure storage failure: Windows error code 5"},
        OsFailure{2202, StoreErrorKind::StorageFailure,
                  "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
        OsFailure{1004, StoreErrorKind::StorageFailure,
                  "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
        OsFailure{87, StoreErrorKind::StorageFailure,
                  "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
        OsFailure{4294967295u, StoreErrorKind::StorageFailure,
                  "Platform secure storage failure: Windows error code 4294967295"}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

// Limits are tried in pairs, the longest accepted length and one beyond it. An empty user, comment
// or alias is accepted, but an empty target is reported as an invalid parameter.
TEST(SessionStoreAttributes, HeldAgainstTheMaximaInUtf8Bytes) {
  // 86 of these are 258 bytes and exceed the comment's 256, though they are only 86 units in
  // UTF-16.
  const std::string hangul = "\xED\x95\x9C";  // three UTF-8 bytes, one UTF-16 unit
  struct Case {
    const char* name;
    // The initializers below run target, user, comment, alias, blob.
    CredentialRecord record;
    std::string error;  // empty: accepted
  } cases[] = {
      {"Constants", {kTarget, "session", "comment", "", {}}, ""},
      {"User513", {kTarget, std::string(513, 'u'), "", "", {}}, ""},
      {"User514",
       {kTarget, std::string(514, 'u'), "", "", {}},
       "Attribute 'user' is longer than platform limit of 513 chars"},
      {"EmptyTarget",
       {"", "session", "", "", {}},
       "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {"Target32767", {std::string(32767, 't'), "", "", "", {}}, ""},
      {"Target32768",
       {std::string(32768, 't'), "", "", "", {}},
       "Attribute 'target' is longer than platform limit of 32767 chars"},
      {"Alias256", {kTarget, "", "", std::string(256, 'a'), {}}, ""},
      {"Alias257",
       {kTarget, "", "", std::string(257, 'a'), {}},
       "Attribute 'target alias' is longer than platform limit of 256 chars"},
      {"Comment256", {kTarget, "", std::string(256, 'c'), "", {}}, ""},
      {"CommentOf86HangulIs258Bytes",
       {kTarget, "", repeat(hangul, 86), "", {}},
       "Attribute 'comment' is longer than platform limit of 256 chars"},
  };
  for (const auto& c : cases) {
    auto r = check_attributes(c.record);
    // Success is turned into an empty string, so one comparison covers both accepted and refused
    // records.
    EXPECT_EQ(r ? std::string() : r.error().text(), c.error) << c.name;
  }
}

}  // namespace
