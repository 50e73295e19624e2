// The tray icons and every reaction of the shell that shows, hides or focuses `main`.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "src/lib/main_window.h"

namespace ombrel::app {

inline constexpr char kTrayId[] = "main";
inline constexpr char kTrayTooltip[] = "Ombrel";
inline constexpr char kShowItemId[] = "show";
inline constexpr char kShowItemText[] = "Ombrel 열기";
inline constexpr char kQuitItemId[] = "quit";
inline constexpr char kQuitItemText[] = "종료";

// Asks the loop to end with code 0; if that cannot be delivered, cleans up and ends now.
using QuitRequest = std::function<void()>;

// show -> show + focus `main`; quit -> quit; anything else -> nothing.
void on_tray_menu(platform::WindowSystem& windows, const QuitRequest& quit,
                  std::string_view item_id);

// A second start: unminimize, show, focus `main`, with the start's activation token (if any)
// so that the compositor lets the window take the focus; the arguments are not used.
void on_second_start(platform::WindowSystem& windows, const std::vector<std::string>& args,
                     const std::string& cwd, const std::string& activation_token = {});

// Close requests hide the window and are vetoed.
platform::CloseDecision close_to_tray(platform::Window& window);

// The icon the configuration declares: tray image, tooltip, no menu.
std::expected<std::unique_ptr<platform::TrayIcon>, std::string> create_declared_tray(
    platform::TrayHost& host, const platform::RgbaImage& tray_image);

// The setup step's icon: window icon, the two-item menu and its handler.
std::expected<std::unique_ptr<platform::TrayIcon>, std::string> create_setup_tray(
    platform::TrayHost& host, platform::WindowSystem& windows, const platform::RgbaImage& icon,
    QuitRequest quit);

}  // namespace ombrel::app
