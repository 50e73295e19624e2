// What the system runs for a start at login, as this program writes and reads it: the Run
// value's command line (Windows) and the autostart entry (Linux). Portable text work only.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::services::login_start {

// The argument that marks a start the system made at login: the window stays in the tray.
inline constexpr char kAtLoginArgument[] = "--at-login";

// True when an argument after the program path is kAtLoginArgument.
bool started_at_login(const std::vector<std::string>& args);

// Run value: the executable's path in double quotes, a space, kAtLoginArgument.
std::string run_command(std::string_view exe_path);
// Whether a Run value's command line starts `exe_path` (quoted or not; letter case ignored, as
// the file system does).
bool run_command_is_ours(std::string_view command, std::string_view exe_path);

// The autostart entry made from the package's own desktop entry: its [Desktop Entry] group with
// Exec running the package's command by name with kAtLoginArgument (TryExec the command), no
// start-up notification (no window maps), none of the keys that make it a handler or hide it;
// other groups dropped.
std::expected<std::string, std::string> autostart_entry(std::string_view packaged_entry);
// Whether an autostart entry starts the command the package's entry runs, and is not turned off
// (Hidden=true, X-GNOME-Autostart-enabled=false).
bool autostart_entry_is_on(std::string_view entry, std::string_view packaged_entry);

}  // namespace ombrel::services::login_start
