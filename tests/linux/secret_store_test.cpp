// SessionStore and the page commands over the real Secret Service (see secret-bus.sh).
#include "platform/linux/secret_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "src/lib/session_commands.h"
#include "src/lib/session_store.h"

namespace {

using ombrel::app::SessionStore;
using ombrel::app::StoreErrorKind;
using ombrel::platform::CredentialRecord;
using ombrel::platform::SecretServiceStore;
using ombrel::runtime::CommandCall;
using ombrel::runtime::CommandHandler;
using ombrel::runtime::CommandReply;
using ombrel::runtime::Json;

// Stores session tokens in a running Secret Service and checks them at three levels: the JSON of
// the page commands, the text and errors of SessionStore, and the raw items through
// SecretServiceStore or libsecret itself. The tests share one item under SessionStore::target(),
// so the fixture clears it before each of its tests. The two plain tests need another state of the
// bus: one locks the default collection and leaves it locked, the other expects no usable service.
// Both expect the one text below from get, set and clear.
const std::string kUnavailable =
    "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";

std::string repeat(const std::string& piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// The reply body as the page gets it, prefixed "error " for failures.
std::string run(const CommandHandler& handler, Json payload = Json::object()) {
  CommandCall call;
  call.payload = std::move(payload);
  std::string out = "<no answer>";
  // The callback writes to a local, so the handler has to answer before it returns; otherwise the
  // caller sees "<no answer>".
  handler(call,
          [&](CommandReply r) { out = (r.ok ? "" : "error ") + std::get<std::string>(r.body); });
  return out;
}

// Turns success and failure into one string, so a failed comparison prints the store's message.
std::string error_text(const std::expected<void, ombrel::app::StoreError>& r) {
  return r ? "ok" : r.error().text();
}

struct SecretStoreKeyring : ::testing::Test {
  std::shared_ptr<SecretServiceStore> os = std::make_shared<SecretServiceStore>();
  SessionStore store{os};
  // Clearing an empty keyring fails with NotFound, so the result is ignored.
  void SetUp() override { (void)store.clear(); }
};

TEST_F(SecretStoreKeyring, TokensRoundTripUnchanged) {
  const std::string astral = "\xF0\x9F\x98\x80";
  // The last two are the largest that fit in 2560 bytes of UTF-16: 1280 units of 2 bytes, and 640
  // characters of two units each. The token with NULs needs its explicit length 4.
  const std::string tokens[] = {"", std::string("a\0b\0", 4), "\xEC\x95\x88\xEB\x85\x95",
                                std::string(1280, 'x'), repeat(astral, 640)};
  for (const auto& token : tokens) {
    ASSERT_EQ(error_text(store.set(token)), "ok") << token.size();
    auto back = store.get();
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, token);
  }
}

// Every item, locked or not, that a lookup by this target could meet.
std::size_t items_for(const std::string& target) {
  const SecretSchema& schema = ombrel::platform::secret_store_schema();
  GError* error = nullptr;
  GList* items = secret_password_search_sync(&schema, SECRET_SEARCH_ALL, nullptr, &error, "target",
                                             target.c_str(), nullptr);
  // The list is null after an error and counts as 0, so the failure is recorded here; otherwise a
  // check for 0 items would pass.
  if (error != nullptr) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
  }
  const std::size_t n = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  return n;
}

TEST_F(SecretStoreKeyring, ReplacesTheOneItemAndDeletesIt) {
  ASSERT_TRUE(store.set("first"));
  ASSERT_TRUE(store.set("second"));
  EXPECT_EQ(items_for(SessionStore::target()), 1u);
  EXPECT_EQ(*store.get(), "second");
  EXPECT_EQ(error_text(store.clear()), "ok");
  EXPECT_EQ(items_for(SessionStore::target()), 0u);
  EXPECT_EQ(store.get().error().kind, StoreErrorKind::NotFound);
  EXPECT_EQ(store.clear().error().kind, StoreErrorKind::NotFound);
}

TEST_F(SecretStoreKeyring, OtherTargetsAreLeftAlone) {
  const std::vector<std::uint8_t> other = {'o', 0};
  ASSERT_TRUE(os->write({"other.app.ombrel.desktop", "other", "", "", other}));
  ASSERT_TRUE(store.set("mine"));
  EXPECT_TRUE(store.clear());
  auto kept = os->read("other.app.ombrel.desktop");
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<std::uint8_t>{'o', 0}));
  // SetUp clears only the session's target, so this item is removed by hand.
  EXPECT_TRUE(os->remove("other.app.ombrel.desktop"));
}

TEST_F(SecretStoreKeyring, AnItemStoredByAnotherToolUnderOurSchemaIsRead) {
  const SecretSchema& schema = ombrel::platform::secret_store_schema();
  GError* error = nullptr;
  // The explicit length 3 carries the NUL; a read at this level returns the bytes undecoded.
  SecretValue* value = secret_value_new("t\0k", 3, "application/octet-stream");
  ASSERT_TRUE(secret_password_store_binary_sync(&schema, SECRET_COLLECTION_DEFAULT, "elsewhere",
                                                value, nullptr, &error, "target",
                                                SessionStore::target().c_str(), nullptr));
  secret_value_unref(value);
  auto read = os->read(SessionStore::target());
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (std::vector<std::uint8_t>{'t', 0, 'k'}));
  // The same target under another schema is not ours.
  ASSERT_TRUE(store.clear());
  // Same attribute and value as ours, but SECRET_SCHEMA_NONE makes the schema name part of the
  // match, so a lookup under our schema misses it.
  const SecretSchema foreign = {
      "org.example.Other",
      SECRET_SCHEMA_NONE,
      {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  ASSERT_TRUE(secret_password_store_sync(&foreign, SECRET_COLLECTION_DEFAULT, "other", "x", nullptr,
                                         &error, "target", SessionStore::target().c_str(),
                                         nullptr));
  EXPECT_EQ(os->read(SessionStore::target()).error(), 1168u);
  EXPECT_TRUE(secret_password_clear_sync(&foreign, nullptr, &error, "target",
                                         SessionStore::target().c_str(), nullptr));
}

TEST_F(SecretStoreKeyring, OddBlobFromAnotherToolIsUndecodableButDeletes) {
  // Three bytes are one and a half UTF-16 units, so get cannot decode them; clear works without
  // decoding.
  const std::vector<std::uint8_t> odd = {'a', 0, 'b'};
  ASSERT_TRUE(os->write({SessionStore::target(), "session", "", "", odd}));
  EXPECT_EQ(store.get().error().text(), "Data is not UTF-8 encoded");
  EXPECT_EQ(error_text(store.clear()), "ok");
}

TEST_F(SecretStoreKeyring, PageCommandsOverTheRealStore) {
  auto table = ombrel::app::page_commands(os, {});
  // The handlers are taken by position: page_commands has to keep the order get, set, clear.
  const auto& get = table[0].second;
  const auto& set = table[1].second;
  const auto& clear = table[2].second;
  EXPECT_EQ(run(get), "null");
  EXPECT_EQ(run(set, {{"token", ""}}), "null");
  // An empty token is stored and comes back as an empty string, distinct from null for no session.
  EXPECT_EQ(run(get), "\"\"");
  EXPECT_EQ(run(set, {{"token", "t\xC3\xA9"}}), "null");
  EXPECT_EQ(run(get), "\"t\xC3\xA9\"");
  // 1281 units take 2562 bytes, 2 over the limit. The refusal leaves the stored token as it was,
  // as the next get shows.
  EXPECT_EQ(run(set, {{"token", std::string(1281, 'x')}}),
            "error \"Attribute 'password encoded as UTF-16' is longer than platform limit of "
            "2560 chars\"");
  EXPECT_EQ(run(get), "\"t\xC3\xA9\"");
  EXPECT_EQ(run(clear), "null");
  // SessionStore reports NotFound for a second clear, but the page gets null, so it can clear
  // twice without an error.
  EXPECT_EQ(run(clear), "null");
  EXPECT_EQ(run(get), "null");
}

TEST(SecretStoreLocked, LockedCollectionIsUnavailable) {
  auto os = std::make_shared<SecretServiceStore>();
  SessionStore store{os};
  // Stored while unlocked, so the get below meets an existing item and must not report it as
  // missing.
  ASSERT_TRUE(store.set("kept"));

  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  ASSERT_NE(service, nullptr) << error->message;
  SecretCollection* collection = secret_collection_for_alias_sync(
      service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_NE(collection, nullptr) << error->message;
  GList* objects = g_list_append(nullptr, collection);
  ASSERT_GE(secret_service_lock_sync(service, objects, nullptr, nullptr, &error), 1)
      << (error ? error->message : "");
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);

  EXPECT_EQ(store.get().error().text(), kUnavailable);
  EXPECT_EQ(error_text(store.set("new")), kUnavailable);
  EXPECT_EQ(error_text(store.clear()), kUnavailable);
}

TEST(SecretStoreNoService, EveryOperationIsUnavailable) {
  // Constructing the store does not report the missing service; the operations do.
  SessionStore store{std::make_shared<SecretServiceStore>()};
  EXPECT_EQ(store.get().error().text(), kUnavailable);
  EXPECT_EQ(error_text(store.set("t")), kUnavailable);
  EXPECT_EQ(error_text(store.clear()), kUnavailable);
}

}  // namespace
