// Placing a finished download: never over a file, numbered when the name is taken.
#include "platform/linux/downloads.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace ombrel::platform {
namespace {

namespace fs = std::filesystem;

// Runs place_download against real files in a fresh temporary tree per test. SetUp creates the
// target folder and, beside it, a folder for the unfinished file; partial() writes that file, and
// its path goes in with the wanted name. The tests then compare the returned path, what the folder
// holds and whether the source is gone.
class PlaceDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "ombrel-place-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(pattern.data()));
    root_ = pattern;
    folder_ = root_ / "Downloads";
    fs::create_directories(folder_);
    fs::create_directories(root_ / "partial");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path partial(const std::string& text) {
    const fs::path p = root_ / "partial" / "file";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned.
    std::ofstream(p) << text;
    return p;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_, folder_;
};

TEST_F(PlaceDownload, TakesTheNameOrTheFirstFreeNumberAndLeavesFilesAlone) {
  std::ofstream(folder_ / "report.pdf") << "mine";
  std::ofstream(folder_ / "report (1).pdf") << "mine too";

  auto placed = place_download(partial("new"), folder_, "report.pdf");
  ASSERT_TRUE(placed) << placed.error();
  // The plain name and (1) are taken, so the first free number is 2.
  EXPECT_EQ(*placed, folder_ / "report (2).pdf");
  EXPECT_EQ(read(*placed), "new");
  EXPECT_EQ(read(folder_ / "report.pdf"), "mine");
  EXPECT_EQ(read(folder_ / "report (1).pdf"), "mine too");
  EXPECT_FALSE(fs::exists(root_ / "partial" / "file"));

  placed = place_download(partial("fresh"), folder_, "notes.txt");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, folder_ / "notes.txt");
}

TEST_F(PlaceDownload, ADirectoryOrLinkOfThatNameIsNotReplacedEither) {
  fs::create_directories(folder_ / "x");
  // The link dangles: a check that follows links would call y free, and writing through it would
  // create elsewhere.
  fs::create_symlink(root_ / "elsewhere", folder_ / "y");
  auto placed = place_download(partial("a"), folder_, "x");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, folder_ / "x (1)");
  placed = place_download(partial("b"), folder_, "y");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, folder_ / "y (1)");
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
}

TEST_F(PlaceDownload, AMissingPartialFileIsAnError) {
  const auto placed = place_download(root_ / "partial" / "none", folder_, "a.txt");
  ASSERT_FALSE(placed);
  EXPECT_FALSE(placed.error().empty());
  // A failed placement leaves no empty file holding the name.
  EXPECT_TRUE(fs::is_empty(folder_));
}

}  // namespace
}  // namespace ombrel::platform
