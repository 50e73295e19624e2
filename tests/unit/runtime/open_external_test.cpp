/*
 * Checks how OpenExternal picks between a folder view, the default handler and a named program. A
 * fake shell records each request as one string, and the tests compare those strings or make the
 * fake fail.
 */
#include "runtime/open_external.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/fake/desktop.h"

namespace ombrel::runtime {
namespace {

TEST(OpenExternal, ChoosesFolderDefaultOrProgram) {
  platform::fake::FakeShell shell;
  const auto dir = std::filesystem::temp_directory_path();
  ASSERT_TRUE(OpenExternal(shell, "https://example.com/a?b"));
  ASSERT_TRUE(OpenExternal(shell, dir.string()));
  ASSERT_TRUE(OpenExternal(shell, "https://example.com/", "firefox"));
  ASSERT_TRUE(OpenExternal(shell, dir.string(), "nautilus"));
  // Comparing the whole list also fixes the order and one request per call. The directory is made
  // absolute only on the folder route; with a program named it is passed on as given.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{
                             "default https://example.com/a?b",
                             "folder " + std::filesystem::absolute(dir).string(),
                             "launch firefox https://example.com/",
                             "launch nautilus " + dir.string(),
                         }));
}

TEST(OpenExternal, RelativeDirectoryBecomesAbsolute) {
  platform::fake::FakeShell shell;
  ASSERT_TRUE(OpenExternal(shell, "."));
  ASSERT_EQ(shell.calls.size(), 1u);
  EXPECT_EQ(shell.calls[0],
            "folder " + std::filesystem::absolute(std::filesystem::path(".")).string());
}

TEST(OpenExternal, FailureComesBackAsAnError) {
  platform::fake::FakeShell shell;
  // The shell's own message has to reach the caller unchanged.
  shell.fail = "no handler for scheme";
  auto r = OpenExternal(shell, "mailto:x@y");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no handler for scheme");
}

}  // namespace
}  // namespace ombrel::runtime
