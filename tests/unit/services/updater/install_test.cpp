/*
 * Exercises the Windows side of an installation from raw package bytes to the installer's command
 * line. A package is recognised by its first bytes, a zip is unpacked into a fresh directory and
 * searched for an installer, and the launch settings become parameters in the quoting that
 * installer expects. Archives are built with libzip, and some are altered bytewise into forms the
 * library would not write. The later tests run install_package as a whole, with a Recorder in
 * place of the system. Refusals are checked twice over, by their error and by what they leave on
 * disk or in the call log.
 */
#include <gtest/gtest.h>

#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

#include "services/updater/install.h"

namespace {

using namespace ombrel::services::updater;
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A fresh directory under the system's temporary folder, with a space in its name.
struct TempDir {
  fs::path path;
  TempDir() {
    auto made = make_update_directory(fs::temp_directory_path(), "unit test", "0");
    path = *made;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A name ending in a slash makes a directory entry and its content is ignored; for a symlink the
// content is the link's target.
struct Entry {
  std::string name;
  std::string content;
  bool symlink = false;
};

// A zip archive made with libzip. Names libzip would not write twice are written under a
// stand-in and put in place in the bytes afterwards: each `swap` pair is (stand-in, name).
Bytes make_zip(const std::vector<Entry>& entries,
               const std::vector<std::pair<std::string, std::string>>& swap = {}) {
  // Lives only inside this function: the finished archive is read back into memory before the
  // directory is removed.
  TempDir dir;
  const fs::path file = dir.path / "a.zip";
  int error = 0;
  zip_t* archive = zip_open(file.string().c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  for (const auto& e : entries) {
    // The final 0 leaves the buffer with the caller. libzip reads it as late as zip_close, so the
    // entries must stay alive and unchanged until then.
    zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    // Names have to arrive byte for byte, since some cases use bytes that are not valid UTF-8.
    const zip_int64_t index = e.name.ends_with('/')
                                  ? zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_RAW)
                                  : zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_RAW);
    EXPECT_GE(index, 0) << e.name;
    // Adding a file hands the source over to the archive, but adding a directory never takes it,
    // so it is freed here.
    if (e.name.ends_with('/')) zip_source_free(source);
    if (e.symlink) {
      // With Unix as the system, the upper 16 bits of the attributes hold the file mode, hence the
      // shift. 0120000 marks a symbolic link and 0777 is its permissions.
      zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, (0120777u) << 16);
    }
  }
  // The archive is written out only here, so reading the file has to wait until this call is done.
  EXPECT_EQ(zip_close(archive), 0);
  std::ifstream in(file, std::ios::binary);
  std::string data{std::istreambuf_iterator<char>(in), {}};
  // A zip holds each name twice, in the local header and in the central directory, so every
  // occurrence is replaced. Equal lengths keep the stored offsets and name sizes right. The search
  // covers the whole file, so the replaced name must not turn up in other data.
  for (const auto& [from, to] : swap) {
    EXPECT_EQ(from.size(), to.size());
    for (auto at = data.find(from); at != std::string::npos; at = data.find(from, at + 1)) {
      data.replace(at, from.size(), to);
    }
  }
  return bytes(data);
}

TEST(UpdaterInstall, PackageForms) {
  // Two bytes are enough for an executable, but the Windows Installer prefix must be complete:
  // four of its eight bytes give no form. A zip is known by several openings, though not by 'P',
  // 'K', 1, 2, which marks a central directory entry and does not begin an archive. Empty input
  // has no form either.
  const std::pair<Bytes, std::optional<PackageForm>> cases[] = {
      {{'P', 'K', 3, 4, 0}, PackageForm::Zip},
      {{'P', 'K', 5, 6}, PackageForm::Zip},
      {{'P', 'K', 7, 8}, PackageForm::Zip},
      {{'P', 'K', '0', '0', 'P', 'K', 3, 4}, PackageForm::Zip},
      {{'P', 'K', 1, 2}, std::nullopt},
      {{'M', 'Z', 0x90}, PackageForm::Executable},
      {{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0}, PackageForm::WindowsInstaller},
      {{0xD0, 0xCF, 0x11, 0xE0}, std::nullopt},
      {bytes("plain text"), std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& [data, form] : cases) EXPECT_EQ(detect_package_form(data), form);
}

TEST(UpdaterInstall, Escaping) {
  // These results end up inside the quoted LAUNCHAPPARGS property, where two quotes stand for one,
  // so a wrapping quote is written as two and a quote within the argument as six. That makes eight
  // on each side of q in the -x case: two to wrap and six for the quote itself. After an option's
  // equals sign only the value is wrapped.
  const std::pair<std::string, std::string> msi[] = {
      {"", "\"\"\"\""},
      {"plain", "plain"},
      {"--url=a b", "--url=\"\"a b\"\""},
      {"a b", "\"\"a b\"\""},
      {"say\"hi", "\"\"say\"\"\"\"\"\"hi\"\""},
      {"-x=\"q\"", "-x=" + std::string(8, '"') + "q" + std::string(8, '"')},
      {"--flag", "--flag"},
  };
  for (const auto& [in, out] : msi) EXPECT_EQ(escape_msi_argument(in), out) << in;
  // A leading slash forces quotes even without a space, which keeps an argument apart from the
  // installer's own switches. Backslashes are doubled only in front of a quote: "C:\my dir\" needs
  // that because the closing quote follows, while "C:\dir\" is not quoted and stays as it is.
  const std::pair<std::string, std::string> nsis[] = {
      {"", "\"\""},
      {"plain", "plain"},
      {"/tmp", "\"/tmp\""},
      {"a\tb", "\"a\tb\""},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"C:\\dir\\", "C:\\dir\\"},
      {"a\\\"b", "a\\\\\\\"b"},
      {"q\"", "q\\\""},
      {"x \\\\", "\"x \\\\\\\\\""},
  };
  for (const auto& [in, out] : nsis) EXPECT_EQ(escape_nsis_argument(in), out) << in;
}

TEST(UpdaterInstall, ParameterLists) {
  using V = std::vector<std::string>;
  struct Case {
    const char* what;
    InstallerType type;
    LaunchSettings settings;
    std::string program;
    V parameters;
  };
  // NSIS takes /D= only as its last parameter, so the installer's own arguments follow the
  // relaunch arguments. Without a restart the relaunch arguments are dropped altogether, and /R
  // appears for a passive restart but not for basicUi. For msi the relaunch arguments are escaped
  // one by one and joined with spaces inside a single property. A known system root gives
  // msiexec's full path; otherwise the bare name is used.
  const Case cases[] = {
      {"nsis passive restart, no arguments",
       InstallerType::Nsis,
       {InstallMode::Passive, {}, true, {}, std::nullopt},
       "C:\\t\\setup.exe",
       V{"/P", "/UPDATE", "/R", "/ARGS"}},
      {"nsis basicUi restart",
       InstallerType::Nsis,
       {InstallMode::BasicUi, {"/D=x"}, true, {"ombrel://a b", "/x"}, std::nullopt},
       "C:\\t\\setup.exe",
       V{"/UPDATE", "/ARGS", "\"ombrel://a b\"", "\"/x\"", "/D=x"}},
      {"nsis quiet without restart",
       InstallerType::Nsis,
       {InstallMode::Quiet, {}, false, {"a"}, std::nullopt},
       "C:\\t\\setup.exe",
       V{"/S", "/UPDATE"}},
      {"msi quiet without restart",
       InstallerType::Msi,
       {InstallMode::Quiet, {}, false, {"a"}, "C:\\Windows"},
       "C:\\Windows\\System32\\msiexec.exe",
       V{"/i", "\"C:\\t\\setup.msi\"", "/quiet", "/promptrestart"}},
      {"msi passive restart",
       InstallerType::Msi,
       {InstallMode::Passive, {"X=1"}, true, {"--url=a b", "p"}, std::nullopt},
       "msiexec.exe",
       V{"/i", "\"C:\\t\\setup.msi\"", "/passive", "/promptrestart", "X=1", "AUTOLAUNCHAPP=True",
         "LAUNCHAPPARGS=\"--url=\"\"a b\"\" p\""}},
      {"msi basicUi",
       InstallerType::Msi,
       {InstallMode::BasicUi, {}, true, {}, std::nullopt},
       "msiexec.exe",
       V{"/i", "\"C:\\t\\setup.msi\"", "/qb+", "/promptrestart", "AUTOLAUNCHAPP=True",
         "LAUNCHAPPARGS=\"\""}},
  };
  for (const auto& c : cases) {
    // The installer's path shows up in the msi parameters, in quotes, whereas for nsis the
    // installer is itself the program to run.
    const std::string installer =
        c.type == InstallerType::Msi ? "C:\\t\\setup.msi" : "C:\\t\\setup.exe";
    auto launch = installer_launch(c.type, installer, c.settings);
    EXPECT_EQ(launch.program, c.program) << c.what;
    EXPECT_EQ(launch.parameters, c.parameters) << c.what;
  }
  // Joining puts a single space between parameters and adds no quotes, so they must be escaped
  // beforehand.
  EXPECT_EQ(join_parameters({"/P", "/UPDATE"}), "/P /UPDATE");
}

TEST(UpdaterInstall, DirectoryNames) {
  TempDir parent;
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    auto dir = make_update_directory(parent.path, "Ombrel", "1.2.0");
    ASSERT_TRUE(dir) << dir.error();
    const std::string name = dir->filename().string();
    // The name is the application, the version and "-updater-", followed by six random characters.
    ASSERT_EQ(name.size(), std::string("Ombrel-1.2.0-updater-").size() + 6);
    EXPECT_TRUE(name.starts_with("Ombrel-1.2.0-updater-"));
    // The cast matters because isalnum is undefined for negative values, which a plain char can
    // hold.
    for (char c : name.substr(name.size() - 6))
      EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  // All twenty directories exist side by side in one parent, so a repeated name would leave the
  // set smaller.
  EXPECT_EQ(names.size(), 20u);
}

TEST(UpdaterInstall, ArchivesThatCouldLeaveTheDirectoryAreRefused) {
  struct Case {
    std::vector<Entry> entries;
    std::vector<std::pair<std::string, std::string>> swap = {};
  };
  // Both slashes count as separators, so "a\..\..\evil.exe" is refused just like its forward-slash
  // form. "C:evil.exe" has no separator at all but would still leave the directory on Windows.
  // Many cases put a harmless setup.exe first, to show that the names are checked before the first
  // write.
  const Case refused[] = {
      {{{"../evil.exe", "x"}}},
      {{{"a/../../evil.exe", "x"}}},
      {{{"a\\..\\..\\evil.exe", "x"}}},
      {{{"/etc/evil.exe", "x"}}},
      {{{"\\evil.exe", "x"}}},
      {{{"C:evil.exe", "x"}}},
      {{{"c:/Windows/evil.exe", "x"}}},
      {{{"setup.exe", "x"}, {"link", "/etc/passwd", true}}},
      // A drive letter or a stream name past the first part; parts Windows trims to "..".
      {{{"setup.exe", "x"}, {"a/D:evil.exe", "x"}}},
      {{{"a/b/C:\\evil.exe", "x"}}},
      {{{"setup.exe:stream", "x"}}},
      {{{"a/.. /evil.exe", "x"}}},
      {{{"a/.../evil.exe", "x"}}},
      {{{"setup.exe.", "x"}}},
      // One name twice, also when only the case differs, or a file where a folder goes.
      {{{"setup.exe", "first"}, {"setuq.exe", "second"}}, {{"setuq.exe", "setup.exe"}}},
      {{{"setup.exe", "first"}, {"SETUP.exe", "second"}}},
      {{{"a", "file"}, {"a/setup.exe", "x"}}},
      {{{"a/setup.exe", "x"}, {"A/", ""}, {"a/setup.exe/", ""}}},
      // Names that are not UTF-8 (a stray byte, an overlong '/', a surrogate, past U+10FFFF,
      // cut short): Windows has no name for them.
      {{{"setup.exe", "x"}, {"b\xff.txt", "x"}}},
      {{{"setup.exe", "x"}, {"a\xc0\xaf.txt", "x"}}},
      {{{"setup.exe", "x"}, {"a\xed\xa0\x80.txt", "x"}}},
      {{{"setup.exe", "x"}, {"a\xf4\x90\x80\x80.txt", "x"}}},
      {{{"setup.exe", "x"}, {"a.txt\xe2\x82", "x"}}},
  };
  for (const auto& [entries, swap] : refused) {
    TempDir dir;
    // Extraction goes one level below the temporary directory, so an entry climbing out with ".."
    // would land in dir.path, where the last check looks for it.
    const fs::path inside = dir.path / "extract";
    fs::create_directory(inside);
    auto result = extract_zip(make_zip(entries, swap), inside);
    ASSERT_FALSE(result) << entries.back().name;
    EXPECT_EQ(result.error(), kInvalidArchive);
    // Nothing was written, not even the harmless entries before the bad one.
    EXPECT_TRUE(fs::is_empty(inside)) << entries.back().name;
    EXPECT_FALSE(fs::exists(dir.path / "evil.exe"));
  }
}

TEST(UpdaterInstall, ArchiveSizeCaps) {
  const std::string kilobyte(1024, 'k');
  const ArchiveLimits limits{.max_entries = 3, .max_bytes = 4096};
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::optional<std::string> error;  // an error starting with this, or success
  };
  // Both caps are inclusive: 2048 + 2048 bytes in three entries pass, and the directory entry
  // counts as one of the three. One byte more makes 4097 and is refused. The last case compresses
  // to very little, so only a limit on the expanded size can catch it.
  const Case cases[] = {
      {"at both caps",
       {{"a.exe", kilobyte + kilobyte}, {"b/", ""}, {"b/c", kilobyte + kilobyte}},
       std::nullopt},
      {"one entry too many",
       {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"d", "d"}},
       std::string(kArchiveTooLarge) + ": more than 3 entries"},
      {"one byte too many",
       {{"a.exe", kilobyte + kilobyte}, {"b", kilobyte + kilobyte + "!"}},
       std::string(kArchiveTooLarge) + ": more than 4096 bytes expanded"},
      {"a bomb",
       {{"a.exe", std::string(1 << 20, 0)}},
       std::string(kArchiveTooLarge) + ": more than 4096 bytes expanded"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto result = extract_zip(make_zip(c.entries), dir.path, limits);
    if (!c.error) {
      EXPECT_TRUE(result) << c.what << ": " << result.error();
      continue;
    }
    ASSERT_FALSE(result) << c.what;
    // The whole text is compared, including the cap that was exceeded.
    EXPECT_EQ(result.error(), *c.error) << c.what;
    EXPECT_TRUE(fs::is_empty(dir.path)) << c.what;
  }
}

TEST(UpdaterInstall, ArchiveThatLiesAboutItsSizes) {
  // The second entry says it expands to 10 bytes but holds 64 KiB; the first was written by
  // then, and goes again.
  const std::string big(64 * 1024, 'z');
  Bytes zip = make_zip({{"setup.exe", "fine"}, {"data.bin", big}});
  // Zip stores sizes little-endian: 64 KiB is 0x00010000, so its bytes are 00 00 01 00, and they
  // are overwritten with 10.
  const std::array<std::uint8_t, 4> real{0x00, 0x00, 0x01, 0x00}, small{10, 0, 0, 0};
  std::size_t patched = 0;
  for (auto at = std::search(zip.begin(), zip.end(), real.begin(), real.end()); at != zip.end();
       at = std::search(at + 4, zip.end(), real.begin(), real.end())) {
    std::copy(small.begin(), small.end(), at);
    ++patched;
  }
  // Also guards the patching itself: a chance match elsewhere, or a size stored in another way,
  // would change the count and make the rest of the test meaningless.
  ASSERT_EQ(patched, 2u);  // the local header and the central directory
  TempDir dir;
  auto result = extract_zip(zip, dir.path);
  ASSERT_FALSE(result);
  // No particular error text is required, only that the extraction fails and that the first entry,
  // already written, is removed again.
  EXPECT_TRUE(fs::is_empty(dir.path)) << result.error();
}

TEST(UpdaterInstall, ExtractionAndLookup) {
  TempDir dir;
  // The names outside ASCII are given as UTF-8 bytes, and one needs a surrogate pair in UTF-16, so
  // the conversion to a Windows file name is covered too.
  auto result = extract_zip(make_zip({{"readme.txt", "r"},
                                      {"\xed\x95\x9c\xea\xb8\x80.txt", "Korean"},
                                      {"\xf0\x9f\x8c\x82.txt", "outside the BMP"},
                                      {"docs/", ""},
                                      {"docs/a.exe", "nested"},
                                      {"setup.EXE", "upper"},
                                      {"z.exe", "z"},
                                      {"b.msi", "b"}}),
                            dir.path);
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(fs::exists(dir.path / "docs" / "a.exe"));
  EXPECT_TRUE(fs::exists(dir.path / fs::path(u8"\ud55c\uae00.txt")));
  auto found = find_installer(dir.path);
  ASSERT_TRUE(found);
  // Sorted names; "EXE" is not "exe"; directories are not looked into.
  EXPECT_EQ(found->first.filename(), "b.msi");
  EXPECT_EQ(found->second, InstallerType::Msi);

  // With the upper-case extension as the only candidate, the lookup finds nothing.
  TempDir none;
  ASSERT_TRUE(extract_zip(make_zip({{"setup.EXE", "x"}, {"readme.txt", "y"}}), none.path));
  EXPECT_FALSE(find_installer(none.path));
}

struct Recorder {
  std::vector<std::string> calls;
  bool launch_ok = true;
  // The hooks hold a pointer to this Recorder, so it must outlive the returned context. The
  // install mode and the restart are left at their defaults, and the fixed system root makes
  // msiexec's path predictable.
  InstallContext context(const fs::path& root) {
    InstallContext c;
    c.app_name = "Ombrel";
    c.version = "1.2.0";
    c.temp_root = root;
    c.launch.system_root = "C:\\Windows";
    c.clean_up = [this] { calls.push_back("clean_up"); };
    c.end_process = [this](int code) { calls.push_back("exit " + std::to_string(code)); };
    c.launch_installer = [this](const std::string& program,
                                const std::string& parameters) -> std::expected<void, std::string> {
      // Logged before the failure is decided, so a refused launch still counts as a call. The " |
      // " lets a test split the program from its parameters again.
      calls.push_back(program + " | " + parameters);
      if (!launch_ok) return std::unexpected("Access is denied.");
      return {};
    };
    return c;
  }
};

TEST(UpdaterInstall, InstallPackage) {
  TempDir root;
  {
    // A zip holding setup.msi: the Windows Installer engine, path quoted (the folder has a space).
    Recorder r;
    ASSERT_TRUE(
        install_package(make_zip({{"setup.msi", "m"}, {"readme.txt", "r"}}), r.context(root.path)));
    ASSERT_EQ(r.calls.size(), 3u);
    // The clean-up comes before the launch, unlike with a Debian package, where the tool has to
    // succeed first.
    EXPECT_EQ(r.calls[0], "clean_up");
    // Only the start and the end are compared, because the directory name between them ends in
    // random characters.
    EXPECT_TRUE(r.calls[1].starts_with("C:\\Windows\\System32\\msiexec.exe | /i \"" +
                                       (root.path / "Ombrel-1.2.0-updater-").string()))
        << r.calls[1];
    EXPECT_TRUE(
        r.calls[1].ends_with("setup.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
                             "LAUNCHAPPARGS=\"\""))
        << r.calls[1];
    EXPECT_EQ(r.calls[2], "exit 0");
  }
  {
    // Plain text: refused before anything is cleaned up.
    Recorder r;
    auto result = install_package(bytes("hello"), r.context(root.path));
    EXPECT_EQ(result.error(), kInvalidBinaryFormat);
    // An empty log means that the program's clean-up did not run, so a refused package leaves it
    // able to carry on.
    EXPECT_TRUE(r.calls.empty());
  }
  {
    // A system that cannot start installers refuses before writing or cleaning up anything.
    TempDir empty;
    Recorder r;
    auto context = r.context(empty.path);
    context.launch_installer = nullptr;
    auto result = install_package(make_zip({{"setup.msi", "m"}}), context);
    EXPECT_EQ(result.error(), kCannotStartInstallers);
    EXPECT_TRUE(r.calls.empty());
    EXPECT_TRUE(fs::is_empty(empty.path));
  }
  {
    // A zip without an installer.
    Recorder r;
    // The archive is fine in itself, so this is found out only after unpacking, yet still before
    // the clean-up.
    auto result = install_package(make_zip({{"readme.txt", "r"}}), r.context(root.path));
    EXPECT_EQ(result.error(), kNoInstallerInArchive);
    EXPECT_TRUE(r.calls.empty());
  }
  {
    // An executable whose launch fails: the written installer goes, the directory stays.
    Recorder r;
    r.launch_ok = false;
    auto result = install_package(bytes("MZ fake"), r.context(root.path));
    EXPECT_EQ(result.error(), "Access is denied.");
    // The clean-up and the failed launch, but no exit: the process stays to report the error.
    ASSERT_EQ(r.calls.size(), 2u);
    // The directory has a random name, so the installer's path is taken from the logged call, up
    // to the separator.
    const std::string launched = r.calls[1].substr(0, r.calls[1].find(" | "));
    EXPECT_EQ(fs::path(launched).filename(), "Ombrel-1.2.0-installer.exe");
    EXPECT_FALSE(fs::exists(launched));
    EXPECT_TRUE(fs::exists(fs::path(launched).parent_path()));
  }
}

TEST(UpdaterInstall, PackageFormMustMatchTheInstall) {
  // Each packaged program takes its own installer's form only, also inside a zip archive; the
  // refused package leaves nothing behind and runs no clean-up.
  const Bytes nsis = bytes("MZ fake"), msi = bytes("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 fake"),
              zip_nsis = make_zip({{"setup.exe", "x"}}), zip_msi = make_zip({{"setup.msi", "x"}});
  struct Case {
    std::optional<BundleKind> bundle;
    // Points to one of the packages built above, so the archives are made once and shared by the
    // cases.
    const Bytes* package;
    const char* error;  // nullptr: launched
  };
  // A zip is judged by the installer inside it, not by being a zip. A program without a known
  // bundle kind takes either form, while the Linux kinds refuse both.
  const Case cases[] = {
      {BundleKind::Nsis, &nsis, nullptr},
      {BundleKind::Nsis, &zip_nsis, nullptr},
      {BundleKind::Nsis, &msi,
       "a Windows Installer package for a program installed with the NSIS installer"},
      {BundleKind::Nsis, &zip_msi,
       "a Windows Installer package for a program installed with the NSIS installer"},
      {BundleKind::Msi, &msi, nullptr},
      {BundleKind::Msi, &zip_msi, nullptr},
      {BundleKind::Msi, &nsis,
       "an NSIS installer for a program installed with the Windows Installer package"},
      {BundleKind::Msi, &zip_nsis,
       "an NSIS installer for a program installed with the Windows Installer package"},
      {BundleKind::Deb, &nsis, "an NSIS installer for a program installed with the Debian package"},
      {BundleKind::AppImage, &zip_msi,
       "a Windows Installer package for a program installed with an AppImage"},
      {std::nullopt, &msi, nullptr},
      {std::nullopt, &zip_nsis, nullptr},
  };
  for (const auto& c : cases) {
    TempDir root;
    Recorder r;
    auto context = r.context(root.path);
    context.bundle = c.bundle;
    auto result = install_package(*c.package, context);
    // The case's position in the table, used to tell failures apart.
    const std::string what = std::to_string(&c - cases);
    if (!c.error) {
      EXPECT_TRUE(result) << what << ": " << result.error();
      // The clean-up, the launch and the exit.
      EXPECT_EQ(r.calls.size(), 3u) << what;
      continue;
    }
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error(), std::string(kWrongPackageForm) + ": " + c.error) << what;
    EXPECT_TRUE(r.calls.empty()) << what;
    // A directory made for the update may remain, but it must be empty: neither the package nor
    // anything unpacked from it is left.
    bool left = false;
    for (const auto& dir : fs::directory_iterator(root.path)) left |= !fs::is_empty(dir.path());
    EXPECT_FALSE(left) << what;
  }
  // The Debian package is checked before it reaches the package tool.
  EXPECT_EQ(check_package_form(BundleKind::Nsis, PackageInstaller::Debian).error(),
            std::string(kWrongPackageForm) +
                ": a Debian package for a program installed with the NSIS installer");
  EXPECT_TRUE(check_package_form(BundleKind::Deb, PackageInstaller::Debian));
  // Being a Linux package is not enough: a program installed from an rpm does not take a Debian
  // package.
  EXPECT_FALSE(check_package_form(BundleKind::Rpm, PackageInstaller::Debian));
}

}  // namespace
