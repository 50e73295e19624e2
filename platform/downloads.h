// Downloads that pages start, as the core wants them handled by a web view backend that saves
// them itself (Linux; the Windows web view has its own).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::platform {

// How one admitted download ended.
struct DownloadOutcome {
  bool saved = false;
  std::string name;            // the file's name in the folder, or the name it would have had
  std::filesystem::path path;  // the saved file; empty when not saved
  std::string error;           // why it was not saved
};

struct DownloadOptions {
  // Where finished downloads go; made when missing. Empty: every download is refused.
  std::filesystem::path folder;
  // Whether a download of `url`, started while the web view shows `page_url`, may be saved.
  // Absent: every download is refused.
  std::function<bool(std::string_view page_url, std::string_view url)> admit;
  // The window's title while downloads run: `base` is its own title, `percent` the share of the
  // running downloads received so far (none when their size is unknown).
  std::function<std::string(std::string_view base, std::optional<int> percent)> progress_title;
  // An admitted download ended (saved, failed or cancelled); main thread.
  std::function<void(const DownloadOutcome&)> on_done;
};

}  // namespace ombrel::platform
