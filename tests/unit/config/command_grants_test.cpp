/*
 * Checks the permission data that decides which commands a page may call, from the manifest and
 * the capability to the finished grant table, and then the application context that carries it.
 * Keys come in two shapes: the general ones have a local and a remote entry, while those in
 * kWebAppOnlyKeys have a remote entry alone. A new key of the general kind has to be added to
 * kGrantedKeys; one of the second kind also belongs in kWebAppOnlyKeys and kWebAppOnlyPermissions,
 * or the tests below disagree with each other.
 */
#include "config/command_grants.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "config/context.h"
#include "ombrel/build_settings.h"
#include "ombrel/version.h"

namespace ombrel::config {
namespace {

// Every command key the program admits, written out in full.
const std::vector<std::string> kGrantedKeys = {
    "app_quit",
    "session_clear",
    "session_get",
    "session_set",
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:app|runtime_version",
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    "plugin:resources|close",
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:deep-link|get_current",
    "plugin:notification|batch",
    "plugin:notification|cancel",
    "plugin:notification|check_permissions",
    "plugin:notification|create_channel",
    "plugin:notification|delete_channel",
    "plugin:notification|get_active",
    "plugin:notification|get_pending",
    "plugin:notification|is_permission_granted",
    "plugin:notification|list_channels",
    "plugin:notification|notify",
    "plugin:notification|permission_state",
    "plugin:notification|register_action_types",
    "plugin:notification|register_listener",
    "plugin:notification|remove_active",
    "plugin:notification|request_permission",
    "plugin:notification|show",
    "plugin:opener|open_url",
    "plugin:updater|check",
    "plugin:updater|download",
    "plugin:updater|download_and_install",
    "plugin:updater|install",
    "plugin:window-state|filename",
    "plugin:window-state|restore_state",
    "plugin:window-state|save_window_state",
    "plugin:login-start|set_enabled",
    "plugin:login-start|is_enabled",
    "plugin:notification|launch_click",
    "plugin:attention|set_badge_count",
    "plugin:attention|request_attention",
};

// Keys the web app's own pages alone are granted: one remote entry, no local one.
const std::vector<std::string> kWebAppOnlyKeys = {
    "plugin:login-start|set_enabled",     "plugin:login-start|is_enabled",
    "plugin:notification|launch_click",   "plugin:attention|set_badge_count",
    "plugin:attention|request_attention",
};

// The permission each of them is granted by.
const std::vector<std::pair<std::string, std::string>> kWebAppOnlyPermissions = {
    {"plugin:login-start|set_enabled", "login-start:allow-set-enabled"},
    {"plugin:login-start|is_enabled", "login-start:allow-is-enabled"},
    {"plugin:notification|launch_click", "notification:allow-launch-click"},
    {"plugin:attention|set_badge_count", "attention:allow-set-badge-count"},
    {"plugin:attention|request_attention", "attention:allow-request-attention"},
};

// Looks at the keys alone and in both directions: a key missing from the table fails, and so does
// one the table has beyond the list. What stands behind each key is left to the next two tests.
TEST(Permissions, GrantTableHoldsExactlyTheListedKeys) {
  const auto grants = make_permission_data().grants;
  std::vector<std::string> keys;
  // Keys are collected in the table's own iteration order and later compared with a sorted list,
  // so the check relies on the table iterating in ascending key order.
  for (const auto& [key, entries] : grants) keys.push_back(key);
  // Sorting works in place and the shared list is const, hence the copy. It lets the list stay
  // grouped by topic: "plugin:app|runtime_version" is written after "plugin:app|version" but sorts
  // before it.
  auto expected = kGrantedKeys;
  std::ranges::sort(expected);
  EXPECT_EQ(keys, expected);
}

TEST(Permissions, EveryKeyHasALocalThenARemoteEntryForMain) {
  const auto data = make_permission_data();
  // With no denies at all, a refusal under this data comes from a grant that is absent or does not
  // match, not from an explicit ban.
  EXPECT_TRUE(data.denies.empty());
  const std::string host = settings::kWebAppHost;
  // The path, query and fragment are there to show that the remote pattern accepts any page of the
  // host, while the subdomain below must fall outside it.
  const auto app_page = base::parse_url("https://" + host + "/chats?x#y");
  const auto other_page = base::parse_url("https://sub." + host + "/");
  // Both pages are dereferenced inside the loop, so a failed parse has to end the test here.
  ASSERT_TRUE(app_page && other_page);
  for (const auto& [key, entries] : data.grants) {
    SCOPED_TRACE(key);
    // These keys have a single entry, so the fatal size check below would end the whole test at
    // the first of them. WebAppOnlyKeysHaveOneRemoteEntryForMain covers them instead.
    if (std::ranges::find(kWebAppOnlyKeys, key) != kWebAppOnlyKeys.end()) continue;
    // Fatal because both entries are indexed next; the local entry is required to come first.
    ASSERT_EQ(entries.size(), 2u);
    const auto& local = entries[0];
    const auto& remote = entries[1];
    EXPECT_EQ(local.context, GrantEntry::Context::Local);
    // A local entry carries no URL pattern: being one of our local pages is enough, whereas a
    // remote page must also match by address.
    EXPECT_FALSE(local.pattern);
    EXPECT_EQ(remote.context, GrantEntry::Context::Remote);
    ASSERT_TRUE(remote.pattern);
    EXPECT_TRUE(remote.pattern->matches(*app_page));
    EXPECT_FALSE(remote.pattern->matches(*other_page));
    for (const auto* e : {&local, &remote}) {
      EXPECT_EQ(e->window_patterns, std::vector<std::string>{"main"});
      // No web view patterns means the window label alone decides. An added pattern would widen
      // the grant, since the gate accepts a call when either label matches, as
      // LabelPatternsAreWholeLabelGlobs shows.
      EXPECT_TRUE(e->webview_patterns.empty());
      EXPECT_FALSE(e->scope);
    }
  }
}

// Starts from the key list, not from the table, so a key that has vanished from the table is
// reported instead of being passed over.
TEST(Permissions, WebAppOnlyKeysHaveOneRemoteEntryForMain) {
  const auto data = make_permission_data();
  const auto app_page = base::parse_url("https://" + std::string(settings::kWebAppHost) + "/chats");
  ASSERT_TRUE(app_page);
  for (const auto& key : kWebAppOnlyKeys) {
    SCOPED_TRACE(key);
    const auto found = data.grants.find(key);
    // Fatal, because the iterator is dereferenced on the next line.
    ASSERT_NE(found, data.grants.end());
    // Exactly one entry, checked below to be remote, means there is no local one. That absence is
    // what makes the gate refuse these keys to our own local pages, even in the main window.
    ASSERT_EQ(found->second.size(), 1u);
    const auto& remote = found->second.front();
    EXPECT_EQ(remote.context, GrantEntry::Context::Remote);
    ASSERT_TRUE(remote.pattern);
    EXPECT_TRUE(remote.pattern->matches(*app_page));
    EXPECT_EQ(remote.window_patterns, std::vector<std::string>{"main"});
    EXPECT_TRUE(remote.webview_patterns.empty());
  }
}

// Shows that the keys do not depend on each other: taking one permission away must remove its own
// key and leave the other four granted.
TEST(Permissions, EachWebAppOnlyKeyIsGrantedByItsOwnPermission) {
  const auto data = make_permission_data();
  // Keeps the two hand-written lists in step; a key added to only one of them stops the test here.
  ASSERT_EQ(kWebAppOnlyPermissions.size(), kWebAppOnlyKeys.size());
  for (const auto& [key, permission] : kWebAppOnlyPermissions) {
    SCOPED_TRACE(key);
    // Without this check a misspelled permission would make the erase below a no-op, and the
    // failure would show up only as a key that refuses to disappear.
    EXPECT_TRUE(std::ranges::find(data.capability.permissions, permission) !=
                data.capability.permissions.end());
    // Without its permission the capability grants the key nothing, and the others still.
    Capability without = data.capability;
    // Works on a copy made anew in each round, so only one permission is missing at a time.
    std::erase(without.permissions, permission);
    // Builds the table again from the reduced capability, so the result reflects how permissions
    // resolve to keys and not an edited table.
    const GrantTable table = grant_table(without);
    EXPECT_FALSE(table.contains(key));
    for (const auto& other : kWebAppOnlyKeys) {
      if (other != key) {
        EXPECT_TRUE(table.contains(other)) << other;
      }
    }
  }
}

TEST(Permissions, ManifestAndCapability) {
  const auto manifest = permission_manifest();
  const std::pair<std::string, std::string> expected[] = {{"allow-app-quit", "app_quit"},
                                                          {"allow-session-clear", "session_clear"},
                                                          {"allow-session-get", "session_get"},
                                                          {"allow-session-set", "session_set"}};
  // Fatal, so the loop cannot index past the end of the expected array when the manifest has
  // grown.
  ASSERT_EQ(manifest.size(), std::size(expected));
  // Entries are paired by index, which makes the manifest's order part of the check. Each
  // permission must allow exactly one command and deny none.
  for (std::size_t i = 0; i < manifest.size(); ++i) {
    EXPECT_EQ(manifest[i].identifier, expected[i].first);
    EXPECT_EQ(manifest[i].allowed_commands, std::vector<std::string>{expected[i].second});
    EXPECT_TRUE(manifest[i].denied_commands.empty());
    EXPECT_FALSE(manifest[i].scope);
    EXPECT_FALSE(manifest[i].platforms);
    EXPECT_FALSE(manifest[i].description);
  }

  const auto cap = main_capability();
  EXPECT_EQ(cap.identifier, "main");
  EXPECT_EQ(cap.window_patterns, std::vector<std::string>{"main"});
  EXPECT_TRUE(cap.webview_patterns.empty());
  EXPECT_TRUE(cap.local);
  // The pattern names the scheme, the exact host and any path. This is why the remote entries
  // above accept "/chats?x#y" on the host but not a page on "sub." in front of it.
  EXPECT_EQ(cap.remote_urls,
            std::vector<std::string>{"https://" + std::string(settings::kWebAppHost) + "/*"});
}

// Confirms that the separately built parts end up together in one context: configuration, package
// data, both images and permissions.
TEST(AppContext, HoldsEveryPart) {
  const auto context = build_app_context();
  EXPECT_EQ(context.config.identifier, "app.ombrel.desktop");
  // The name shown to people and the package name are different texts.
  EXPECT_EQ(context.package.name, "Ombrel");
  EXPECT_EQ(context.package.package_name, "ombrel-desktop");
  // The version comes from the build, as numbers and as text alike.
  EXPECT_EQ(context.package.version,
            (base::SemVer{version::kMajor, version::kMinor, version::kPatch, {}, {}}));
  // The numbers and the text are separate build constants; this ties them together. As the last
  // two version fields are empty, kText has to be the plain three-number form.
  EXPECT_EQ(context.package.version.to_string(), version::kText);
  EXPECT_EQ(context.package.authors, "");
  EXPECT_EQ(context.package.description, "Ombrel desktop (Windows / macOS)");
  EXPECT_EQ(context.default_window_icon.width, 16u);
  // RGBA takes four bytes per pixel, so 16 pixels of width and 16 rows give 16 * 16 * 4 = 1024
  // bytes.
  EXPECT_EQ(context.default_window_icon.rgba.size(), 1024u);
  EXPECT_EQ(context.tray_image.width, 512u);
  // By the same sum, 512 * 512 * 4 = 1048576 bytes.
  EXPECT_EQ(context.tray_image.rgba.size(), 1048576u);
  // The built-in pixels themselves, not copies of them.
  EXPECT_EQ(static_cast<const void*>(context.default_window_icon.rgba.data()),
            static_cast<const void*>(kDefaultWindowIconData.rgba));
  // Casting both sides to const void* compares addresses, not pixel values, so an equal copy would
  // still fail.
  EXPECT_EQ(static_cast<const void*>(context.tray_image.rgba.data()),
            static_cast<const void*>(kTrayImageData.rgba));
  // A spot check that the grants reached the context; the exact content of the table is pinned by
  // the tests above.
  EXPECT_TRUE(context.permissions.grants.contains("session_get"));
}

}  // namespace
}  // namespace ombrel::config
