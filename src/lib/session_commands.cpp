/*
 * Builds the handlers behind the page's session and quit commands. The three session handlers
 * share one credential store pointer; a call makes a SessionStore over it, runs one operation and
 * turns the outcome into a reply. For reading and clearing, a missing entry is answered with null
 * and not with an error. The quit handler first asks the event loop to stop and falls back to
 * ending the process itself.
 */
#include "src/lib/session_commands.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "runtime/args.h"
#include "src/lib/secure_zero.h"
#include "src/lib/session_store.h"

namespace ombrel::app {

namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;
using runtime::Responder;

constexpr runtime::ArgList kSessionSetArgs{"token"};

// The token as a JSON string reply; the intermediate copies are zeroed.
CommandReply token_reply(std::string& token) {
  Json value(std::move(token));
  secure_zero(token);
  // The replace handler writes U+FFFD for invalid UTF-8; the default handler would throw here.
  CommandReply reply{true, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
  secure_zero(value.get_ref<std::string&>());
  return reply;
}

}  // namespace

runtime::CommandHandler session_get(std::shared_ptr<platform::CredentialStore> os) {
  return runtime::answer_now([os](const CommandCall&) {
    auto token = SessionStore(os).get();
    if (token) return token_reply(*token);
    if (token.error().kind == StoreErrorKind::NotFound) return CommandReply::null();
    return CommandReply::error(token.error().text());
  });
}

runtime::CommandHandler session_set(std::shared_ptr<platform::CredentialStore> os) {
  return runtime::declare("session_set", kSessionSetArgs,
                          [os](const runtime::Args& args, const CommandCall&) {
                            // A view into the payload: the token is not copied here.
                            auto token = args.get<std::string_view>(kSessionSetArgs["token"]);
                            if (!token) return CommandReply::error(token.error());
                            // Counts UTF-8 bytes, while the store counts UTF-16. The store's 1280
                            // units need at most 3840 bytes, so this check refuses nothing the
                            // store would take; 2000 ASCII bytes pass here but fail there.
                            if (token->size() > kMaxTokenBytes)
                              return CommandReply::error("token too long");
                            auto stored = SessionStore(os).set(*token);
                            if (!stored) return CommandReply::error(stored.error().text());
                            return CommandReply::null();
                          });
}

runtime::CommandHandler session_clear(std::shared_ptr<platform::CredentialStore> os) {
  return runtime::answer_now([os](const CommandCall&) {
    auto cleared = SessionStore(os).clear();
    // Clearing twice succeeds both times, since an absent entry is already the wanted state.
    if (cleared || cleared.error().kind == StoreErrorKind::NotFound) return CommandReply::null();
    return CommandReply::error(cleared.error().text());
  });
}

runtime::CommandHandler app_quit(QuitHooks hooks) {
  if (!hooks.end_process) {
    // _Exit skips destructors, atexit handlers and stream flushing, so buffered output would be
    // lost without these flushes.
    hooks.end_process = [](int code) {
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      std::_Exit(code);
    };
  }
  return runtime::answer_now([hooks = std::move(hooks)](const CommandCall&) {
    // An empty request_exit counts as undelivered, so the fallback below still ends the program.
    const bool delivered = hooks.request_exit && hooks.request_exit(0);
    if (!delivered) {
      if (hooks.clean_up) hooks.clean_up();
      hooks.end_process(0);
    }
    return CommandReply::null();
  });
}

std::vector<std::pair<std::string, runtime::CommandHandler>> page_commands(
    std::shared_ptr<platform::CredentialStore> os, QuitHooks hooks) {
  std::vector<std::pair<std::string, runtime::CommandHandler>> table;
  table.emplace_back("session_get", session_get(os));
  table.emplace_back("session_set", session_set(os));
  table.emplace_back("session_clear", session_clear(os));
  table.emplace_back("app_quit", app_quit(std::move(hooks)));
  return table;
}

}  // namespace ombrel::app
