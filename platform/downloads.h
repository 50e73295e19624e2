// Downloads that pages start, as the core wants them handled by a web view backend that saves
// them itself (Linux; the Windows web view has its own).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ombrel::platform {

// What started a download, as far as the web view can tell.
enum class DownloadSource {
  // A navigation of the top-level document turned into it (a link, an address, a redirect),
  // started by the document `initiator` names: the page itself or one of its frames.
  kPage,
  // A frame's navigation: never saved.
  kFrame,
  // A link's `download` attribute in some document of the page, not known which: the web view
  // honours the attribute only for the clicking document's own origin (and its blobs and data:
  // addresses), so the address tells the origin of that document.
  kLink,
};

struct DownloadStart {
  DownloadSource source = DownloadSource::kFrame;
  std::string page_url;  // the top-level document shown when it started
  std::string url;       // what it fetches
  // kPage: the address of the document that started the navigation, as the engine sent it
  // (its Referer, the origin alone across origins); empty when it sent none.
  std::string initiator;
  // kPage: the engine's Sec-Fetch-Site for it ("same-origin" when the document that started it
  // and every address on its way share the target's origin); empty when it sent none.
  std::string fetch_site = {};
};

// A limit that stopped a download.
enum class DownloadLimit { kNone, kSize, kCount };

// How one admitted download ended.
struct DownloadOutcome {
  bool saved = false;
  std::string name;            // the file's name in the folder, or the name it would have had
  std::filesystem::path path;  // the saved file; empty when not saved
  std::string error;           // why it was not saved
  DownloadLimit limit = DownloadLimit::kNone;
};

struct DownloadOptions {
  // Where finished downloads go; made when missing. Empty: every download is refused.
  std::filesystem::path folder;
  // Whether a download may be saved. Absent: every download is refused.
  std::function<bool(const DownloadStart&)> admit;
  // The largest file saved (0: no limit): a larger one is stopped and what it wrote removed.
  std::uint64_t max_bytes = 0;
  // Downloads running at once (0: no limit): one more is refused.
  std::size_t max_active = 0;
  // The window's title while downloads run: `base` is its own title, `percent` the share of the
  // running downloads received so far (none when their size is unknown).
  std::function<std::string(std::string_view base, std::optional<int> percent)> progress_title;
  // An admitted download ended (saved, failed, cancelled or stopped by a limit); main thread.
  std::function<void(const DownloadOutcome&)> on_done;
};

}  // namespace ombrel::platform
