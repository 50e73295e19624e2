// Handing addresses and folders to the Windows shell (ShellExecuteExW).
#pragma once

#include "platform/shell.h"

namespace ombrel::platform {

class WindowsShell : public Shell {
 public:
  std::expected<void, std::string> open_default(std::string_view target) override;
  std::expected<void, std::string> open_folder(std::string_view path) override;
  std::expected<void, std::string> launch(std::string_view program,
                                          std::string_view argument) override;
};

// The process's application user model id, the one its shortcuts carry: the task bar then
// groups a start from a link or an installer's restart with the pinned shortcut. Before the
// first window.
std::expected<void, std::string> set_process_app_id(std::string_view id);

}  // namespace ombrel::platform
