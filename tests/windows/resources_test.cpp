// Reads the executable's own resources back through the Windows API.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/version.h"

namespace {

constexpr WORD kLanguage = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033

// A null module means the running executable. The view points into its loaded image, so nothing is
// freed and it stays valid while the program runs; a missing resource gives an empty view.
std::string_view resource(LPCSTR type, WORD id) {
  HRSRC found = FindResourceExA(nullptr, type, MAKEINTRESOURCEA(id), kLanguage);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  if (!loaded) return {};
  return {static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

#pragma pack(push, 2)
// Packed to two bytes to match the resource's layout: this header takes 6 bytes and an entry 4 + 4
// + 4 + 2 = 14. Default alignment would pad the entry to 16 and shift each one after the first.
struct GroupIconHeader {
  WORD reserved, type, count;
};
struct GroupIconEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(WindowsResources, IconGroupHoldsSevenPngImages) {
  const auto group = resource(RT_GROUP_ICON, 32512);
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  GroupIconHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  ASSERT_EQ(header.count, 7);
  // 6 + 7 * 14 = 104 bytes, with nothing after the last entry.
  ASSERT_EQ(group.size(), sizeof header + 7 * sizeof(GroupIconEntry));

  const int sizes[] = {16, 24, 32, 48, 64, 128, 256};
  for (WORD i = 0; i < 7; ++i) {
    GroupIconEntry entry;
    // Copied out because entries need not be aligned: the third starts at 6 + 2 * 14 = 34, which
    // puts its DWORD at 42.
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    SCOPED_TRACE(sizes[i]);
    // The size is stored in one byte, where 256 does not fit and is written as 0.
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, sizes[i]);
    EXPECT_EQ(entry.height == 0 ? 256 : entry.height, sizes[i]);
    EXPECT_EQ(entry.bit_count, 32);
    // Ids follow the order of sizes: the 16 pixel image is 1 and the 256 pixel one is 7.
    EXPECT_EQ(entry.id, i + 1);
    const auto image = resource(RT_ICON, entry.id);
    EXPECT_EQ(image.size(), entry.bytes);
    EXPECT_TRUE(image.starts_with("\x89PNG\r\n\x1a\n"));
  }
}

TEST(WindowsResources, VersionRecord) {
  ASSERT_FALSE(resource(RT_VERSION, 1).empty());

  wchar_t path[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> data(size);
  ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));

  // VerQueryValueW hands back pointers into the data buffer, here and below, so the buffer must
  // outlive them and nothing is freed.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // The build's version: major.minor.patch.0.
  const DWORD high = (ombrel::version::kMajor << 16) | ombrel::version::kMinor,
              low = ombrel::version::kPatch << 16;
  // Each DWORD holds two parts, the first in the high word: version 1.2.3 gives 0x00010002 here
  // and 0x00030000 in the next.
  EXPECT_EQ(fixed->dwFileVersionMS, high);
  EXPECT_EQ(fixed->dwFileVersionLS, low);
  EXPECT_EQ(fixed->dwProductVersionMS, high);
  EXPECT_EQ(fixed->dwProductVersionLS, low);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x40004u);
  EXPECT_EQ(fixed->dwFileType, 1u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);

  const std::string text = ombrel::version::kText;
  // Widened char by char, which is right only while the version text is ASCII.
  const std::wstring version_text(text.begin(), text.end());
  const struct {
    const wchar_t* name;
    std::wstring value;
  } strings[] = {{L"CompanyName", L"ombrel"},
                 {L"FileDescription", L"Ombrel"},
                 {L"FileVersion", version_text},
                 {L"ProductName", L"Ombrel"},
                 {L"ProductVersion", version_text}};
  for (const auto& s : strings) {
    wchar_t* value = nullptr;
    // The block's name is the language and the code page as eight hex digits, the same pair that
    // the Translation entry is checked for below.
    const std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + s.name;
    ASSERT_TRUE(
        VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length));
    EXPECT_EQ(std::wstring(value), s.value);
  }

  WORD* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation",
                             reinterpret_cast<void**>(&translation), &length));
  // Four bytes are one pair of WORDs, so exactly one translation is listed.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0000);
  EXPECT_EQ(translation[1], 0x04b0);
}

TEST(WindowsResources, ManifestAsksForCommonControlsSix) {
  const std::string manifest(resource(RT_MANIFEST, 1));
  for (const char* attribute :
       {"type=\"win32\"", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "publicKeyToken=\"6595b64144ccf1df\"", "language=\"*\""}) {
    // Each attribute is looked for by itself, so their order in the manifest does not matter.
    EXPECT_NE(manifest.find(attribute), std::string::npos) << attribute;
  }
}

}  // namespace
