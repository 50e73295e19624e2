// SessionStore over Credential Manager, as far as Wine implements it.
#include "platform/windows/credential_store.h"

// clang-format off
#include <windows.h>
#include <wincred.h>
// clang-format on

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/lib/session_store.h"

namespace {

using ombrel::app::SessionStore;
using ombrel::app::StoreErrorKind;
using ombrel::platform::WindowsCredentialStore;

// Must equal the target name SessionStore writes under, since the tests use it to reach the same
// entry directly, past the store.
const wchar_t kTarget[] = L"session.app.ombrel.desktop";

// Each test starts and ends without the entry, because the credential set outlives the process.
// The result of clear is dropped: with nothing stored it reports NotFound, which is the normal
// case here.
struct WindowsCredentials : ::testing::Test {
  std::shared_ptr<WindowsCredentialStore> os = std::make_shared<WindowsCredentialStore>();
  SessionStore store{os};
  void SetUp() override { (void)store.clear(); }
  void TearDown() override { (void)store.clear(); }
};

TEST_F(WindowsCredentials, WritesTheGenericCredentialLayout) {
  ASSERT_TRUE(store.set("ab"));
  PCREDENTIALW c = nullptr;
  ASSERT_TRUE(CredReadW(kTarget, CRED_TYPE_GENERIC, 0, &c));
  EXPECT_EQ(c->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(c->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(std::wstring(c->UserName), L"session");
  // The blob is UTF-16LE with no terminator, so the two characters of "ab" take exactly four
  // bytes.
  EXPECT_EQ(std::vector<BYTE>(c->CredentialBlob, c->CredentialBlob + c->CredentialBlobSize),
            (std::vector<BYTE>{'a', 0, 'b', 0}));
  // CredReadW returns one block holding the struct, its strings and the blob, so it is freed only
  // after the last check that reads them.
  CredFree(c);
}

TEST_F(WindowsCredentials, TokensRoundTripUnchanged) {
  const std::string astral = "\xF0\x9F\x98\x80";
  std::string astral640;
  for (int i = 0; i < 640; ++i) astral640 += astral;
  // The last two tokens both fill the 2560 bytes Credential Manager allows a blob: 1280 letters at
  // two bytes each, and 640 surrogate pairs at four. The explicit length 4 keeps the NULs, which a
  // plain literal would cut at the first one.
  const std::string tokens[] = {"", std::string("a\0b\0", 4), "\xEC\x95\x88",
                                std::string(1280, 'x'), astral640};
  for (const auto& token : tokens) {
    ASSERT_TRUE(store.set(token)) << token.size();
    auto back = store.get();
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(*back, token);
  }
}

TEST_F(WindowsCredentials, AbsentEntryIsNotFound) {
  EXPECT_EQ(store.get().error().kind, StoreErrorKind::NotFound);
  EXPECT_EQ(store.clear().error().kind, StoreErrorKind::NotFound);
}

TEST_F(WindowsCredentials, OddBlobFromAnotherToolIsUndecodableButDeletes) {
  // Three bytes cannot be split into 16-bit units, so get must report an error, while clear has to
  // work without decoding.
  BYTE odd[] = {'a', 0, 'b'};
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = const_cast<LPWSTR>(kTarget);
  c.CredentialBlobSize = sizeof odd;
  c.CredentialBlob = odd;
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&c, 0));
  EXPECT_EQ(store.get().error().text(), "Data is not UTF-8 encoded");
  EXPECT_TRUE(store.clear());
  EXPECT_EQ(store.get().error().kind, StoreErrorKind::NotFound);
}

}  // namespace
