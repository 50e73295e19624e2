/*
 * Picks how the shell gets a target: a named program first, then the file manager, then the
 * default handler.
 */
#include "runtime/open_external.h"

#include <filesystem>
#include <system_error>

namespace ombrel::runtime {

std::expected<void, std::string> OpenExternal(platform::Shell& shell, std::string_view target,
                                              std::optional<std::string_view> program) {
  if (program) return shell.launch(*program, target);
  std::error_code ec;
  const std::filesystem::path path{std::string(target)};
  // A failed lookup counts as no directory, so the target goes on to the default handler.
  if (!target.empty() && std::filesystem::is_directory(path, ec)) {
    const auto absolute = std::filesystem::absolute(path, ec);
    if (!ec) return shell.open_folder(absolute.string());
  }
  return shell.open_default(target);
}

}  // namespace ombrel::runtime
