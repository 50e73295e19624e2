// The user's standard folders (home, documents, downloads, ...), as the system names them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ombrel::platform {

// `name` is one of "audio", "cache", "config", "data", "desktop", "document", "download",
// "home", "picture", "public", "temp", "template", "video"; nothing for another name or when
// the system has no such folder.
std::optional<std::string> user_folder(std::string_view name);

}  // namespace ombrel::platform
