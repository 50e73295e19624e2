// Names for files a page downloads: one safe component of the downloads folder, whatever the
// page or server suggested, and the numbered variants that keep existing files untouched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ombrel::platform {

// What a download is called when nothing usable is left of its suggested name.
inline constexpr char kFallbackDownloadName[] = "download";
// Longest safe name, in bytes: room is left for a " (n)" suffix within a file system's 255.
inline constexpr std::size_t kMaxDownloadNameBytes = 200;

// The last component of `suggested` (after any "/" or "\"), as valid UTF-8 without control,
// bidirectional-override or separator characters, without characters other systems refuse in
// names, without leading dots or spaces and trailing dots or spaces, at most
// kMaxDownloadNameBytes long (the extension kept), a device name such as "CON" prefixed with
// "_"; kFallbackDownloadName when nothing is left. Never ".", ".." or empty, never a path.
std::string safe_download_name(std::string_view suggested);

// The name to try the `n`-th time: `name` itself for 0, else "report (n).pdf" for
// "report.pdf" ("archive (n).tar.gz" for the usual double extensions).
std::string numbered_download_name(std::string_view name, unsigned n);

}  // namespace ombrel::platform
