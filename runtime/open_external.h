// Handing an address or a folder to the system: used by the navigation and by services.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/shell.h"

namespace ombrel::runtime {

// Hands `target` to the system: a directory opens in the file manager, anything else with
// its default handler; with `program`, that program is started with `target` as parameter.
std::expected<void, std::string> OpenExternal(platform::Shell& shell, std::string_view target,
                                              std::optional<std::string_view> program = {});

}  // namespace ombrel::runtime
