// The install helper's decisions: its input's framing and bounds, the signature with the key
// built into it, and the versions.
#include <gtest/gtest.h>

#include <algorithm>

#include "services/updater/deb_check.h"
#include "tests/unit/services/updater/test_signer.h"

namespace {

using namespace ombrel::services::updater;
using ombrel::base::SemVer;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }
// Dereferences the parse result unchecked, so pass only complete versions such as "1.2.0".
SemVer v(std::string_view text) { return *ombrel::base::parse_semver(text); }

// Builds a valid frame with the updater's own head writer, so the round trip ties the writing side
// to the parsing side.
Bytes frame_of(std::string_view signature, const Bytes& package) {
  Bytes out = update_frame_head(signature, package.size());
  out.insert(out.end(), package.begin(), package.end());
  return out;
}

// The head as written by hand: magic, lengths, then whatever follows.
Bytes head(std::uint32_t signature_size, std::string_view signature, std::uint64_t package_size) {
  // Both lengths are big-endian, four bytes for the signature and eight for the package: a
  // signature size of 4 is written as 00 00 00 04. The announced signature size is separate from
  // the signature itself, so a case can announce bytes that never come.
  Bytes out = bytes(kUpdateFrameMagic);
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(signature_size >> (8 * i)));
  out.insert(out.end(), signature.begin(), signature.end());
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(package_size >> (8 * i)));
  return out;
}

TEST(UpdaterDebCheck, FramingRoundTrip) {
  const Bytes package = bytes("!<arch>\ndebian-binary and the rest");
  const Bytes input = frame_of("c2lnbmF0dXJl", package);
  auto frame = parse_update_frame(input, 1024);
  ASSERT_TRUE(frame) << frame.error().text;
  EXPECT_EQ(frame->signature, "c2lnbmF0dXJl");
  EXPECT_EQ(frame->package, package);
  // A reader that hands over one byte at a time gets the same.
  std::size_t at = 0;
  // The reader's contract: a positive count is the number of bytes put in the buffer, 0 is the end
  // of the input and a negative value is a failure. Short reads are normal on a pipe, so
  // read_update_frame has to keep asking until each part is complete.
  auto trickle = read_update_frame(
      [&](std::span<std::uint8_t> buffer) -> std::ptrdiff_t {
        if (at == input.size()) return 0;
        buffer[0] = input[at++];
        return 1;
      },
      1024);
  ASSERT_TRUE(trickle);
  EXPECT_EQ(trickle->package, package);
  // The package may be as large as the ceiling, not one byte more.
  EXPECT_TRUE(parse_update_frame(input, package.size()));
  EXPECT_EQ(parse_update_frame(input, package.size() - 1).error().status, HelperStatus::TooLarge);
}

TEST(UpdaterDebCheck, FramingEndingAnywhereEarlyIsRefused) {
  const Bytes input = frame_of("c2ln", bytes("package"));
  // Cuts the frame at every length from 0 to one byte short, so the end falls inside the magic,
  // either length, the signature and the package in turn. Each cut must give BadInput.
  for (std::size_t size = 0; size < input.size(); ++size) {
    auto frame = parse_update_frame(std::span(input).first(size), 1024);
    ASSERT_FALSE(frame) << size;
    EXPECT_EQ(frame.error().status, HelperStatus::BadInput) << size;
  }
  // A failing read is an end too, wherever it comes.
  for (std::size_t fail_at = 0; fail_at < 5; ++fail_at) {
    // Call number fail_at, counted from 0, fails and the earlier ones deliver real data. For the
    // last round to be refused, reading one frame must take at least five calls, so merging reads
    // in the parser would upset this loop.
    std::size_t calls = 0, at = 0;
    auto failing = read_update_frame(
        [&](std::span<std::uint8_t> buffer) -> std::ptrdiff_t {
          if (calls++ == fail_at) return -1;
          // Never hands over more than is left; once the input is used up this is 0, which the
          // parser takes as the end.
          const std::size_t n = std::min(buffer.size(), input.size() - at);
          std::copy_n(input.begin() + at, n, buffer.begin());
          at += n;
          return static_cast<std::ptrdiff_t>(n);
        },
        1024);
    ASSERT_FALSE(failing) << fail_at;
    EXPECT_EQ(failing.error().status, HelperStatus::BadInput) << fail_at;
  }
}

TEST(UpdaterDebCheck, FramingRefusals) {
  // Takes the bytes by value, so each case extends its own copy of a head.
  const auto with = [](Bytes b, std::string_view tail) {
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  Bytes other_magic = frame_of("c2ln", bytes("p"));
  other_magic[0] = 'O';
  // The two statuses keep apart a damaged frame (BadInput) and one that is well formed but too big
  // (TooLarge). The oversized signature is announced without any bytes following, and TooLarge is
  // still expected, so the bound is checked before the signature is read. The largest 64-bit
  // length guards against arithmetic that would wrap round to a small number.
  const struct {
    const char* name;
    Bytes input;
    HelperStatus status;
  } cases[] = {
      {"another magic", other_magic, HelperStatus::BadInput},
      {"empty signature", with(head(0, "", 1), "p"), HelperStatus::BadInput},
      {"signature over its bound", head(kMaxFrameSignature + 1, "", 1), HelperStatus::TooLarge},
      {"empty package", head(4, "c2ln", 0), HelperStatus::BadInput},
      // Refused from the length alone: nothing is allocated for what was only announced.
      {"package over the ceiling", head(4, "c2ln", 1ull << 62), HelperStatus::TooLarge},
      {"largest length", head(4, "c2ln", ~0ull), HelperStatus::TooLarge},
      {"package shorter than announced", with(head(4, "c2ln", 100), "short"),
       HelperStatus::BadInput},
      {"a byte after the package", with(head(4, "c2ln", 1), "pX"), HelperStatus::BadInput},
  };
  for (const auto& c : cases) {
    auto frame = parse_update_frame(c.input, 1024);
    ASSERT_FALSE(frame) << c.name;
    EXPECT_EQ(frame.error().status, c.status) << c.name << ": " << frame.error().text;
  }
  // The signature bound is inclusive: exactly kMaxFrameSignature bytes pass, while one more is
  // refused in the table above.
  EXPECT_TRUE(parse_update_frame(
      with(head(kMaxFrameSignature, std::string(kMaxFrameSignature, 'a'), 1), "p"), 1024));
}

TEST(UpdaterDebCheck, Arguments) {
  using Args = std::vector<std::string>;
  auto ok = parse_helper_arguments(Args{"1.2.0"});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->version, v("1.2.0"));
  EXPECT_FALSE(ok->allow_downgrades);
  auto down = parse_helper_arguments(Args{"--allow-downgrades", "1.0.0-rc.1"});
  ASSERT_TRUE(down);
  EXPECT_TRUE(down->allow_downgrades);
  EXPECT_EQ(down->version, v("1.0.0-rc.1"));
  // The grammar is strict: at most one flag, which comes first, then exactly one full version. A
  // flag after the version, a repeated or unknown flag, a short version, a leading "v" and an
  // empty argument all end in Usage.
  for (const Args& bad :
       {Args{}, Args{"1.2.0", "1.2.1"}, Args{"1.2.0", "--allow-downgrades"},
        Args{"--allow-downgrades", "--allow-downgrades", "1.2.0"}, Args{"--force", "1.2.0"},
        Args{"1.2"}, Args{"v1.2.0"}, Args{""}, Args{"--allow-downgrades"}}) {
    auto refused = parse_helper_arguments(bad);
    ASSERT_FALSE(refused) << ::testing::PrintToString(bad);
    EXPECT_EQ(refused.error().status, HelperStatus::Usage);
  }
}

TEST(UpdaterDebCheck, SignatureAndSignedVersion) {
  const ombrel::testing::TestSigner key, other;
  const Bytes package = bytes("!<arch>\ndebian-binary 1.2.0");
  Bytes tampered = package;
  // Changes the last byte only, so the text now ends in 1.2.1 with its length unchanged; nothing
  // but the signature check can notice.
  tampered.back() = '1';
  const struct {
    const char* name;
    std::string signature;
    Bytes package;
    std::string pubkey;
    std::optional<HelperStatus> status;  // nothing: accepted
  } cases[] = {
      {"signed for 1.2.0", key.sign_version(package, "1.2.0"), package, key.pubkey(), {}},
      {"signed for v1.2.0", key.sign_version(package, "v1.2.0"), package, key.pubkey(), {}},
      {"signed by another key", other.sign_version(package, "1.2.0"), package, key.pubkey(),
       HelperStatus::BadSignature},
      {"other bytes", key.sign_version(package, "1.2.0"), tampered, key.pubkey(),
       HelperStatus::BadSignature},
      {"not base64", "!!!", package, key.pubkey(), HelperStatus::BadSignature},
      {"signed for another version", key.sign_version(package, "1.2.1"), package, key.pubkey(),
       HelperStatus::VersionMismatch},
      {"signed for a build of it", key.sign_version(package, "1.2.0+b1"), package, key.pubkey(),
       HelperStatus::VersionMismatch},
      {"no version signed", key.sign(package, "timestamp:1\tfile:x.deb"), package, key.pubkey(),
       HelperStatus::VersionMismatch},
      {"the placeholder key", key.sign_version(package, "1.2.0"), package,
       "UPDATER_PUBLIC_KEY_IS_A_PLACEHOLDER_", HelperStatus::Failed},
  };
  // Each package is checked against version 1.2.0. VersionMismatch is expected only where the
  // signature itself holds, so that status says the bytes are genuine but signed for something
  // else. A leading "v" in the signed version is tolerated, whereas build metadata counts:
  // 1.2.0+b1 is not 1.2.0.
  for (const auto& c : cases) {
    auto result = check_signed_package({c.signature, c.package}, c.pubkey, v("1.2.0"));
    if (!c.status) {
      EXPECT_TRUE(result) << c.name << ": " << result.error().text;
    } else {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error().status, *c.status) << c.name << ": " << result.error().text;
    }
  }
}

TEST(UpdaterDebCheck, NewerThanInstalled) {
  const struct {
    const char* release;
    const char* installed;
    bool allow_downgrades;
    bool accepted;
  } cases[] = {
      {"1.2.0", "1.1.0", false, true},       {"1.1.0", "1.1.0", false, false},
      {"1.0.9", "1.1.0", false, false},      {"1.0.9", "1.1.0", true, true},
      {"1.1.0", "1.1.0", true, false},       {"1.2.0-rc.1", "1.1.0", false, true},
      {"1.1.0-rc.1", "1.1.0", false, false}, {"1.1.0+b2", "1.1.0+b1", false, true},
  };
  // Allowing downgrades admits a lower version but not the same one again. A pre-release ranks
  // below its release, so 1.1.0-rc.1 is refused over 1.1.0 while 1.2.0-rc.1 is accepted. Build
  // metadata takes part in the comparison, which puts 1.1.0+b2 above 1.1.0+b1.
  for (const auto& c : cases) {
    auto result = check_newer(v(c.release), v(c.installed), c.allow_downgrades);
    EXPECT_EQ(result.has_value(), c.accepted) << c.release << " over " << c.installed;
    if (!result) {
      EXPECT_EQ(result.error().status, HelperStatus::NotNewer);
    }
  }
}

TEST(UpdaterDebCheck, ControlFields) {
  const struct {
    const char* fields;
    bool accepted;
  } cases[] = {
      {"Package: ombrel-desktop\nVersion: 1.2.0\n", true},
      {"Version: 1.2.0\nPackage: ombrel-desktop\n", true},
      {"Package: ombrel-desktop\nVersion: 1.2.1\n", false},
      {"Package: ombrel-desktop\nVersion: 1:1.2.0\n", false},
      {"Package: ombrel-other\nVersion: 1.2.0\n", false},
      {"Package: ombrel-desktop\n", false},
      {"Version: 1.2.0\n", false},
      {"", false},
      {"Package: ombrel-desktop\nVersion: 1.2.0\nVersion: 1.3.0\n", false},
      {"Package: ombrel-desktop\nVersion: 1.2.0\nDepends: x\n", false},
  };
  // The text must hold exactly one Package and one Version field, in either order. An epoch such
  // as "1:" makes the version differ, and a missing, repeated or additional field is refused even
  // when the expected two are right.
  for (const auto& c : cases) {
    auto result = check_control_fields(c.fields, "ombrel-desktop", v("1.2.0"));
    EXPECT_EQ(result.has_value(), c.accepted) << c.fields;
    if (!result) {
      EXPECT_EQ(result.error().status, HelperStatus::VersionMismatch) << c.fields;
    }
  }
}

}  // namespace
