#include "src/lib/session_commands.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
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
constexpr char kArgPrefix[] = "invalid args `token` for command `session_set`: ";

// A handler never lets an exception reach the dispatcher.
runtime::CommandHandler guarded(std::function<CommandReply(const CommandCall&)> body) {
  return [body = std::move(body)](const CommandCall& call, Responder respond) {
    CommandReply reply;
    try {
      reply = body(call);
    } catch (const std::exception& e) {
      reply = CommandReply::error(e.what());
    } catch (...) {
      reply = CommandReply::error("unexpected failure");
    }
    respond(std::move(reply));
  };
}

// The token as a JSON string reply; the intermediate copies are zeroed.
CommandReply token_reply(std::string& token) {
  Json value(std::move(token));
  secure_zero(token);
  CommandReply reply{true, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
  secure_zero(value.get_ref<std::string&>());
  return reply;
}

}  // namespace

runtime::CommandHandler session_get(std::shared_ptr<platform::CredentialStore> os) {
  return guarded([os](const CommandCall&) {
    auto token = SessionStore(os).get();
    if (token) return token_reply(*token);
    if (token.error().kind == StoreErrorKind::NotFound) return CommandReply::null();
    return CommandReply::error(token.error().text());
  });
}

runtime::CommandHandler session_set(std::shared_ptr<platform::CredentialStore> os) {
  return runtime::declare(
      kSessionSetArgs, guarded([os](const CommandCall& call) {
        if (std::holds_alternative<runtime::Bytes>(call.payload)) {
          return CommandReply::error(std::string(kArgPrefix) +
                                     "command session_set expected a value for key token but the "
                                     "IPC call used a bytes payload");
        }
        const Json& payload = std::get<Json>(call.payload);
        const auto found =
            payload.is_object() ? payload.find(kSessionSetArgs["token"].name()) : payload.end();
        if (!payload.is_object() || found == payload.end()) {
          return CommandReply::error(std::string(kArgPrefix) +
                                     "command session_set missing required key token");
        }
        if (!found->is_string()) {
          return CommandReply::error(std::string(kArgPrefix) +
                                     runtime::type_mismatch_text(*found, "a string"));
        }
        const std::string& token = found->get_ref<const std::string&>();
        if (token.size() > kMaxTokenBytes) return CommandReply::error("token too long");
        auto stored = SessionStore(os).set(token);
        if (!stored) return CommandReply::error(stored.error().text());
        return CommandReply::null();
      }));
}

runtime::CommandHandler session_clear(std::shared_ptr<platform::CredentialStore> os) {
  return guarded([os](const CommandCall&) {
    auto cleared = SessionStore(os).clear();
    if (cleared || cleared.error().kind == StoreErrorKind::NotFound) return CommandReply::null();
    return CommandReply::error(cleared.error().text());
  });
}

runtime::CommandHandler app_quit(QuitHooks hooks) {
  if (!hooks.end_process) {
    hooks.end_process = [](int code) {
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      std::_Exit(code);
    };
  }
  return guarded([hooks = std::move(hooks)](const CommandCall&) {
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
