/*
 * Keeps the program reachable while its window is hidden: closing only hides the window, and the
 * tray menu or a second start brings it back. Each of those looks the window up by label when it
 * runs and does nothing if it is not there.
 */
#include "src/lib/tray.h"

namespace ombrel::app {

void on_tray_menu(platform::WindowSystem& windows, const QuitRequest& quit,
                  std::string_view item_id) {
  if (item_id == kShowItemId) {
    if (platform::Window* w = windows.find(kMainLabel)) {
      (void)w->show();
      (void)w->focus();
    }
  } else if (item_id == kQuitItemId) {
    if (quit) quit();
  }
}

void on_second_start(platform::WindowSystem& windows, const std::vector<std::string>&,
                     const std::string&, const std::string& activation_token) {
  if (platform::Window* w = windows.find(kMainLabel)) {
    // Set before show and focus, so the token is in place when the focus is asked for.
    if (!activation_token.empty()) w->set_activation_token(activation_token);
    (void)w->unminimize();
    (void)w->show();
    (void)w->focus();
  }
}

platform::CloseDecision close_to_tray(platform::Window& window) {
  (void)window.hide();
  // The veto keeps the window in existence, so a later lookup can still find and show it.
  return platform::CloseDecision::Veto;
}

std::expected<std::unique_ptr<platform::TrayIcon>, std::string> create_declared_tray(
    platform::TrayHost& host, const platform::RgbaImage& tray_image) {
  platform::TrayIconOptions options;
  options.id = kTrayId;
  options.image = tray_image;
  options.tooltip = kTrayTooltip;
  return host.create(std::move(options));
}

std::expected<std::unique_ptr<platform::TrayIcon>, std::string> create_setup_tray(
    platform::TrayHost& host, platform::WindowSystem& windows, const platform::RgbaImage& icon,
    QuitRequest quit) {
  if (!icon.valid()) return std::unexpected("the default window icon is missing");
  platform::TrayIconOptions options;
  options.id = kTrayId;
  options.image = icon;
  options.menu = {{kShowItemId, kShowItemText, true}, {kQuitItemId, kQuitItemText, true}};
  // The window system is held by reference and must outlive the icon; quit is moved in and owned
  // by the handler.
  options.on_menu = [&windows, quit = std::move(quit)](std::string_view id) {
    on_tray_menu(windows, quit, id);
  };
  return host.create(std::move(options));
}

}  // namespace ombrel::app
