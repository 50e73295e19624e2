// The process and its per-user files: where configuration lives, how a file is replaced.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::platform {

// The user's configuration folder for the application `identifier`: the roaming application
// data folder (Windows) or $XDG_CONFIG_HOME, falling back to ~/.config (Linux), + identifier.
std::expected<std::filesystem::path, std::string> app_config_dir(std::string_view identifier);

// Replaces `path` with `content` through a temporary file in the same folder, flushed to disk
// before it is renamed over the old one: a crash leaves the old file or the new one.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view content);

// The content of `path` when it is a regular file (not a link to one) of at most `max_size`
// bytes; nothing when it is missing, anything else (a FIFO, a device, a folder, a link) or
// larger. Never waits for a writer.
std::optional<std::string> read_regular_file(const std::filesystem::path& path,
                                             std::size_t max_size);

// Removes the temporary files replace_file leaves beside `path` when the process dies between
// creating one and renaming it.
void remove_replace_leftovers(const std::filesystem::path& path);

// Full path of the running executable (UTF-8, without a "\\?\" prefix).
std::expected<std::string, std::string> executable_path();
// The working directory as UTF-8; empty when unknown or not valid Unicode.
std::string working_directory();
// The command line, the program path first: UTF-8 on Windows, the bytes as given on Linux.
std::vector<std::string> process_arguments();
// The activation token the launcher gave this start, for a second start to hand over: Linux's
// XDG_ACTIVATION_TOKEN (Wayland), else DESKTOP_STARTUP_ID (X11), as they were before the
// display opened; empty when there was none, and on Windows (AllowSetForegroundWindow there).
std::string start_activation_token();
#ifndef _WIN32
// Once, before the display opens (GDK takes the variables for its own first window).
void keep_activation_token();
// After it opened: programs we start do not inherit a token that was ours.
void forget_activation_variables();
#endif

}  // namespace ombrel::platform
