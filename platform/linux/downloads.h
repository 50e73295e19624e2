// Downloads on WebKitGTK: pages' downloads saved into the user's folder, never over a file.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/downloads.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace ombrel::platform {

// Moves the finished file `partial` into `folder` as `name`, or as its first numbered variant
// that is free ("report (1).pdf"): the name is taken atomically, so an existing file is never
// replaced, whoever made it and when. Returns the path the file now has.
std::expected<std::filesystem::path, std::string> place_download(
    const std::filesystem::path& partial, const std::filesystem::path& folder,
    std::string_view name);

// Keeps the address of the page `view` shows (a download is judged by that page, not by the
// address a navigation that turned into the download was heading for), and decides the
// responses of its navigations: a frame's never turns into a download, the main frame's are
// noted with what the engine says of the document that started them.
void watch_page_downloads(WebKitWebView* view);

// Handles every download the web context starts, as `options` decide; refused ones are
// cancelled before anything is written.
class DownloadManager {
 public:
  DownloadManager(WebKitWebContext* context, DownloadOptions options);
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Cancels the downloads in flight and removes what they wrote (exit clean-up).
  void abandon();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ombrel::platform
