#include "services/attention/attention.h"

#include <optional>
#include <utility>

#include "config/app_config.h"
#include "runtime/args.h"

namespace ombrel::services::attention {

namespace {

using runtime::CommandCall;
using runtime::CommandReply;

constexpr runtime::ArgList kSetBadgeCountArgs{"count"};
constexpr std::string_view kSetBadgeCount = "set_badge_count";
constexpr std::string_view kRequestAttention = "request_attention";

// What the commands share; main thread only, as the commands and the exit hook are.
struct State {
  Settings settings;
  std::optional<platform::Badge> shown;  // the last badge the display took
};

}  // namespace

platform::Badge badge_for(std::uint32_t count, std::string_view tray_tooltip) {
  platform::Badge badge;
  badge.count = count;
  badge.tooltip = std::string(tray_tooltip);
  if (count == 0) return badge;
  badge.label = count > kLabelCap ? std::to_string(kLabelCap) + "+" : std::to_string(count);
  badge.description = "읽지 않은 메시지 " + std::to_string(count) + "개";
  badge.tooltip += " (" + badge.description + ")";
  return badge;
}

std::expected<std::uint32_t, std::string> read_badge_count(const runtime::Payload& payload) {
  const runtime::Args args(kSetBadgeCount, payload);
  auto count = args.get<std::uint32_t>(kSetBadgeCountArgs["count"]);
  if (!count) return std::unexpected(count.error());
  if (*count > kMaxBadgeCount) {
    return std::unexpected(args.error(
        kSetBadgeCountArgs["count"], "a badge count is at most " + std::to_string(kMaxBadgeCount)));
  }
  return *count;
}

namespace {

runtime::CommandTable commands_over(const std::shared_ptr<State>& state) {
  runtime::CommandTable table;
  table[std::string(kSetBadgeCount)] = runtime::declare(
      kSetBadgeCountArgs,
      runtime::guarded([state](const CommandCall& call, runtime::Responder respond) {
        auto count = read_badge_count(call.payload);
        if (!count) return respond(CommandReply::error(count.error()));
        const platform::Badge badge = badge_for(*count, state->settings.tray_tooltip);
        // A page that repeats its count costs the desktop nothing.
        if (state->shown == badge) return respond(CommandReply::null());
        if (!state->settings.display)
          return respond(CommandReply::error("no badge on this desktop"));
        auto done = state->settings.display->show(badge);
        if (!done) return respond(CommandReply::error("cannot show the badge: " + done.error()));
        state->shown = badge;
        respond(CommandReply::null());
      }));
  table[std::string(kRequestAttention)] =
      runtime::guarded([state](const CommandCall&, runtime::Responder respond) {
        platform::Window* main = state->settings.windows
                                     ? state->settings.windows->find(config::kMainWindowLabel)
                                     : nullptr;
        if (!main) return respond(CommandReply::error("the window main is gone"));
        // The user is looking at it already, or closed it to the tray: a flash would say
        // nothing there, and the page may not bring it out of the tray.
        if (!main->visible()) return respond(CommandReply::null());
        if (platform::WindowFrame* frame = main->frame()) {
          if (auto focused = frame->is_focused(); focused && *focused)
            return respond(CommandReply::null());
        }
        auto done = main->request_attention();
        respond(done ? CommandReply::null()
                     : CommandReply::error("cannot ask for attention: " + done.error()));
      });
  return table;
}

}  // namespace

runtime::CommandTable commands(Settings settings) {
  return commands_over(std::make_shared<State>(State{std::move(settings), std::nullopt}));
}

runtime::ServiceFactory factory(Settings settings) {
  return [settings = std::move(settings)] {
    auto state = std::make_shared<State>(State{settings, std::nullopt});
    runtime::Service service;
    service.commands = commands_over(state);
    // A dock may keep a count after its program is gone: the exit takes it away.
    service.exit = [state](runtime::ServiceHost&) {
      if (!state->shown || state->shown->count == 0 || !state->settings.display) return;
      (void)state->settings.display->show(badge_for(0, state->settings.tray_tooltip));
      state->shown.reset();
    };
    return service;
  };
}

}  // namespace ombrel::services::attention
