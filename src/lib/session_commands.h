// The program's own page commands: session_get, session_set, session_clear, app_quit.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/credential_store.h"
#include "platform/event_loop.h"
#include "runtime/command.h"
#include "src/lib/session_lane.h"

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

// The store's code for "unavailable" (ERROR_NO_SUCH_LOGON_SESSION): a locked keyring, no
// keyring, or a store call that ran past its time.
inline constexpr std::uint32_t kStoreUnavailableCode = 1312;

// The answer of a session call whose store call ran past the lane's limit.
runtime::CommandReply late_store_reply();

// The lane the program's session commands share: cancelling goes to `os`.
std::shared_ptr<SessionLane> session_lane(platform::EventLoop& loop,
                                          std::shared_ptr<platform::CredentialStore> os,
                                          SessionLaneLimits limits = {});

// Each session command opens the entry afresh on every call; nothing is cached. With a lane,
// the store call runs there (answers keep the calls' order); without one, at once.
runtime::CommandHandler session_get(std::shared_ptr<platform::CredentialStore> os,
                                    std::shared_ptr<SessionLane> lane = nullptr);
runtime::CommandHandler session_set(std::shared_ptr<platform::CredentialStore> os,
                                    std::shared_ptr<SessionLane> lane = nullptr);
runtime::CommandHandler session_clear(std::shared_ptr<platform::CredentialStore> os,
                                      std::shared_ptr<SessionLane> lane = nullptr);
runtime::CommandHandler app_quit(QuitHooks hooks);

// The four commands under their names, in this order, for the command table.
std::vector<std::pair<std::string, runtime::CommandHandler>> page_commands(
    std::shared_ptr<platform::CredentialStore> os, QuitHooks hooks,
    std::shared_ptr<SessionLane> lane = nullptr);

}  // namespace ombrel::app
