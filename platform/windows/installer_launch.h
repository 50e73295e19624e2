// Starting an update installer through the Windows shell.
#pragma once

#include <expected>
#include <string>

namespace ombrel::platform {

// ShellExecuteW with the verb "open", no working directory and SW_SHOW. A result above 32 is
// success; otherwise the error is the system's text for the last error.
std::expected<void, std::string> shell_execute_open(const std::string& program,
                                                    const std::string& parameters);

}  // namespace ombrel::platform
