#include "config/command_grants.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "config/app_config.h"
#include "config/web_app.h"
#include "ombrel/build_settings.h"

namespace ombrel::config {

namespace {

struct GrantedCommands {
  std::string_view service;  // empty for the program's own commands
  std::initializer_list<std::string_view> commands;
  bool offered = true;  // false: granted, but each command answers that it is not available
};

// What the capability's grants resolve to: our own permissions, the default sets of the core
// parts and of deep-link, notification, updater and window-state, and opener's open_url only.
// The window service gets queries and the maximize toggle but nothing that shows, hides,
// moves, resizes, closes or creates a window.
const GrantedCommands kGranted[] = {
    {"", {"app_quit", "session_clear", "session_get", "session_set"}},
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
      "supports_multiple_windows", "version", "runtime_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}, false},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"},
     false},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"resources", {"close"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"},
     false},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
    {"deep-link", {"get_current"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active",
      "get_pending", "is_permission_granted", "list_channels", "notify", "permission_state",
      "register_action_types", "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"window-state", {"filename", "restore_state", "save_window_state"}},
};

// Commands that change the user's system beyond the window, or tell how this run started:
// admitted from the web app's own pages in `main` only, never from a local page, each by a
// permission of its own that no default set holds ("<service>:allow-<command with hyphens>").
const GrantedCommands kWebAppOnly[] = {
    // Start at login: "login-start:allow-set-enabled", "login-start:allow-is-enabled".
    {"login-start", {"set_enabled", "is_enabled"}},
    // The click that started this run: "notification:allow-launch-click".
    {"notification", {"launch_click"}},
    // The unread badge and the attention request.
    {"attention", {"set_badge_count", "request_attention"}},
};

std::string web_app_permission(std::string_view service, std::string_view command) {
  std::string id = std::string(service) + ":allow-" + std::string(command);
  std::ranges::replace(id, '_', '-');
  return id;
}

// Makes a permission for one command. Denials stay empty, and scope and platforms stay absent, so
// it applies on all platforms.
Permission allow(std::string identifier, std::string command) {
  Permission p;
  p.identifier = std::move(identifier);
  p.allowed_commands = {std::move(command)};
  return p;
}

}  // namespace

// These four commands also stand in kGranted under the empty service name; keep the two lists in
// step.
std::vector<Permission> permission_manifest() {
  return {allow("allow-app-quit", "app_quit"), allow("allow-session-clear", "session_clear"),
          allow("allow-session-get", "session_get"), allow("allow-session-set", "session_set")};
}

Capability main_capability() {
  Capability c;
  c.identifier = kMainWindowLabel;
  c.window_patterns = {kMainWindowLabel};
  c.local = true;
  c.remote_urls = {"https://" + web_app_host() + "/*"};
  c.permissions = {"allow-app-quit",       "allow-session-clear", "allow-session-get",
                   "allow-session-set",    "core:default",        "deep-link:default",
                   "notification:default", "updater:default",     "window-state:default",
                   "opener:allow-open-url"};
  for (const auto& group : kWebAppOnly) {
    for (const auto command : group.commands)
      c.permissions.push_back(web_app_permission(group.service, command));
  }
  return c;
}

GrantTable grant_table(const Capability& capability) {
  std::vector<GrantEntry> entries;
  if (capability.local) {
    entries.push_back(GrantEntry{.context = GrantEntry::Context::Local,
                                 .pattern = std::nullopt,
                                 .window_patterns = capability.window_patterns,
                                 .webview_patterns = capability.webview_patterns,
                                 .scope = std::nullopt});
  }
  // Parsed per entry, as every entry owns its pattern.
  const auto add_remote = [&capability](std::vector<GrantEntry>& list) {
    for (const auto& url : capability.remote_urls) {
      auto parsed = base::UrlPattern::parse(url);
      list.push_back(GrantEntry{
          .context = GrantEntry::Context::Remote,
          .pattern = parsed ? std::optional<base::UrlPattern>(std::move(*parsed)) : std::nullopt,
          .window_patterns = capability.window_patterns,
          .webview_patterns = capability.webview_patterns,
          .scope = std::nullopt});
    }
  };
  GrantTable table;
  for (const auto& group : kGranted) {
    for (const auto command : group.commands) {
      const std::string key = group.service.empty() ? std::string(command)
                                                    : "plugin:" + std::string(group.service) + "|" +
                                                          std::string(command);
      auto& list = table[key];
      list = entries;
      add_remote(list);
    }
  }
  for (const auto& group : kWebAppOnly) {
    for (const auto command : group.commands) {
      if (std::ranges::find(capability.permissions, web_app_permission(group.service, command)) ==
          capability.permissions.end())
        continue;
      auto& list = table["plugin:" + std::string(group.service) + "|" + std::string(command)];
      add_remote(list);
    }
  }
  return table;
}

std::vector<CommandSet> granted_not_offered() {
  std::vector<CommandSet> sets;
  for (const auto& group : kGranted) {
    if (!group.offered)
      sets.push_back({group.service, {group.commands.begin(), group.commands.end()}});
  }
  return sets;
}

// The grants are computed from the stored capability, so it has to be filled in first. The denies
// table is left empty.
PermissionData make_permission_data() {
  PermissionData data;
  data.manifest = permission_manifest();
  data.capability = main_capability();
  data.grants = grant_table(data.capability);
  return data;
}

}  // namespace ombrel::config
