// The built-in command sets the page may call besides the services: "app" (the program's
// identity and app-level listeners), "path" (path texts and the user's standard folders), and
// "image", "menu" and "tray", which this program does not offer to pages.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/bridge.h"
#include "src/lib/core_paths.h"

namespace ombrel::app {

// The user's standard folders by the names resolve_directory takes.
inline constexpr std::string_view kUserFolders[] = {
    "audio", "cache",   "config", "data", "desktop",  "document", "download",
    "home",  "picture", "public", "temp", "template", "video"};

// The absolute path of one of kUserFolders, or nothing when the system has none.
using FolderLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct CoreSettings {
  std::string name;     // "Ombrel"
  std::string version;  // the program's version; also the runtime's own
  std::string identifier;
  std::string bundle_type = "unknown";  // the packaging kind, once the program is packaged
  PathRules rules = host_path_rules();
  std::string cwd;  // what resolve resolves against
  FolderLookup folder;
};

// Service name -> commands, for Bridge::add_service. register_listener and remove_listener
// go to `bridge`'s event system, which must outlive the tables.
std::map<std::string, runtime::CommandTable> core_command_sets(CoreSettings settings,
                                                               runtime::Bridge& bridge);

// The error every command of a set this program does not offer answers with.
std::string not_available_text(std::string_view service, std::string_view command);

}  // namespace ombrel::app
