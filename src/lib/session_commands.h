// The program's own page commands: session_get, session_set, session_clear, app_quit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/credential_store.h"
#include "runtime/command.h"

namespace ombrel::app {

// How app_quit ends the program.
struct QuitHooks {
  // Asks the event loop to end with this code; false if the request could not be delivered.
  std::function<bool(int code)> request_exit;
  // The clean-up a normal exit performs; run when the request could not be delivered.
  std::function<void()> clean_up;
  // Ends the process at once. Defaults to flushing the standard streams and _Exit.
  std::function<void(int code)> end_process;
};

// The longest token session_set accepts, in UTF-8 bytes.
inline constexpr std::size_t kMaxTokenBytes = 4096;

// Each session command opens the entry afresh on every call; nothing is cached.
runtime::CommandHandler session_get(std::shared_ptr<platform::CredentialStore> os);
runtime::CommandHandler session_set(std::shared_ptr<platform::CredentialStore> os);
runtime::CommandHandler session_clear(std::shared_ptr<platform::CredentialStore> os);
runtime::CommandHandler app_quit(QuitHooks hooks);

// The four commands under their names, in this order, for the command table.
std::vector<std::pair<std::string, runtime::CommandHandler>> page_commands(
    std::shared_ptr<platform::CredentialStore> os, QuitHooks hooks);

}  // namespace ombrel::app
