// The scripts the main window's web view runs in every page at document start, before any
// script of the page: the shell flag, the bridge, the window metadata, the bundle and the
// services' own page scripts, in that order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ombrel::runtime {

// Which message channel and ipc address the page-side bridge uses.
enum class PageOs { kLinux, kWindows };

constexpr PageOs host_page_os() {
#ifdef _WIN32
  return PageOs::kWindows;
#else
  return PageOs::kLinux;
#endif
}

struct PageScriptParams {
  std::string invocation_key;  // this run's key; written into the bridge script only
  // This run's private event type between the bridge and the relay (Linux); as secret as the key.
  std::string relay_event;
  // "scheme://host[:port]" of the pages that get the scripts (the web app's and the local asset
  // origin); any other page gets nothing of the bridge.
  std::vector<std::string> page_addresses;
  PageOs os = host_page_os();
  std::string window_label = "main";
  std::string webview_label = "main";
  // The configuration record's choice: the bundle freezes Object.prototype before any script
  // of the page runs.
  bool freeze_prototype = true;
  std::vector<std::string> service_scripts;  // from the registered services, in their order
};

// One script per entry, in the order the web view must add them (each a complete program, and
// each doing nothing on a page outside `page_addresses`).
std::vector<std::string> document_start_scripts(const PageScriptParams& params);

// Linux: the script for the isolated world that holds the message channel `channel`.
std::string relay_script(const PageScriptParams& params, std::string_view channel);

// The same scripts joined into one text, for web views that take a single script.
std::string document_start_script(const PageScriptParams& params);

}  // namespace ombrel::runtime
