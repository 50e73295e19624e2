// The attention service: the unread count outside the window (task-bar overlay, launcher
// count, tray tooltip) and a request for the user's attention on the main window.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "platform/badge.h"
#include "platform/window.h"
#include "runtime/command.h"
#include "runtime/service.h"

namespace ombrel::services::attention {

// A count above this is no count of unread messages but a page's mistake.
inline constexpr std::uint32_t kMaxBadgeCount = 1'000'000;
// A drawn badge has room for two digits: more reads "99+" (the exact count stays in the
// description and the tooltip).
inline constexpr std::uint32_t kLabelCap = 99;

// What a count looks like; 0 is no badge and the tooltip alone.
platform::Badge badge_for(std::uint32_t count, std::string_view tray_tooltip);

// Reads set_badge_count's payload: `count`, a whole number from 0 to kMaxBadgeCount.
std::expected<std::uint32_t, std::string> read_badge_count(const runtime::Payload& payload);

struct Settings {
  std::shared_ptr<platform::BadgeDisplay> display;
  platform::WindowSystem* windows = nullptr;
  std::string tray_tooltip;  // the declared tray icon's own tooltip
};

// set_badge_count, request_attention.
runtime::CommandTable commands(Settings settings);

// The service; its exit hook takes a shown count away.
runtime::ServiceFactory factory(Settings settings);

}  // namespace ombrel::services::attention
