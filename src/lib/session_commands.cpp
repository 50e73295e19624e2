/*
 * Builds the handlers that let the page read, write and delete its token and end the program. Each
 * token handler wraps a SessionStore call in a work function that returns the reply; the lane runs
 * it when one was given, otherwise it runs inside the handler. Store errors reach the page as
 * their text. Quitting uses no lane, so it does not wait behind a slow store call.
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
  // A short string keeps its characters inside the object, so a move may leave them there; wiping
  // the full capacity covers that.
  secure_zero(token);
  // With the replace handler, invalid UTF-8 becomes U+FFFD instead of making dump throw.
  CommandReply reply{true, value.dump(-1, ' ', false, Json::error_handler_t::replace)};
  secure_zero(value.get_ref<std::string&>());
  return reply;
}

// Answers with `work`'s reply: on the lane when there is one, else at once.
runtime::CommandHandler on_lane(std::shared_ptr<SessionLane> lane, SessionLane::Work work) {
  return runtime::guarded(
      [lane = std::move(lane), work = std::move(work)](const CommandCall&, Responder respond) {
        if (lane)
          lane->push(work, std::move(respond));
        else
          respond(runtime::reply_of_work(work));
      });
}

// The token to write, held by the queued call until it has run; zeroed when it goes.
struct HeldToken {
  std::string text;
  explicit HeldToken(std::string_view t) : text(t) {}
  ~HeldToken() { secure_zero(text); }
  HeldToken(const HeldToken&) = delete;
  HeldToken& operator=(const HeldToken&) = delete;
};

}  // namespace

runtime::CommandReply late_store_reply() {
  // Takes the same mapping as a real store error, so the page reads "Couldn't access platform
  // secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION".
  return CommandReply::error(StoreError::from_code(kStoreUnavailableCode).text());
}

std::shared_ptr<SessionLane> session_lane(platform::EventLoop& loop,
                                          std::shared_ptr<platform::CredentialStore> os,
                                          SessionLaneLimits limits) {
  return SessionLane::create(
      loop, [os] { os->cancel(); }, late_store_reply(), limits);
}

runtime::CommandHandler session_get(std::shared_ptr<platform::CredentialStore> os,
                                    std::shared_ptr<SessionLane> lane) {
  return on_lane(std::move(lane), [os] {
    auto token = SessionStore(os).get();
    if (token) return token_reply(*token);
    if (token.error().kind == StoreErrorKind::NotFound) return CommandReply::null();
    return CommandReply::error(token.error().text());
  });
}

runtime::CommandHandler session_set(std::shared_ptr<platform::CredentialStore> os,
                                    std::shared_ptr<SessionLane> lane) {
  return runtime::declare(
      "session_set", kSessionSetArgs,
      runtime::ReadingHandler(
          [os, lane](const runtime::Args& args, const CommandCall&, Responder respond) {
            // A view into the payload; the queued call holds its own copy, zeroed when done.
            auto token = args.get<std::string_view>(kSessionSetArgs["token"]);
            if (!token) return respond(CommandReply::error(token.error()));
            // Bounds the copy made below; the store's own limit is tighter. Its 2560 bytes hold
            // 1280 UTF-16 units, at most 3840 bytes of UTF-8, so this check refuses nothing the
            // store could take. An ASCII token of 2000 bytes passes here and is refused there.
            if (token->size() > kMaxTokenBytes)
              return respond(CommandReply::error("token too long"));
            // std::function needs a copyable callable and HeldToken cannot be copied, so the work
            // shares one by pointer.
            auto held = std::make_shared<HeldToken>(*token);
            SessionLane::Work work = [os, held] {
              auto stored = SessionStore(os).set(held->text);
              if (!stored) return CommandReply::error(stored.error().text());
              return CommandReply::null();
            };
            // Leaves the work as the only owner, so the token is wiped when the work is dropped,
            // even if this handler is still running.
            held.reset();
            if (lane)
              lane->push(std::move(work), std::move(respond));
            else
              respond(runtime::reply_of_work(work));
          }));
}

runtime::CommandHandler session_clear(std::shared_ptr<platform::CredentialStore> os,
                                      std::shared_ptr<SessionLane> lane) {
  return on_lane(std::move(lane), [os] {
    auto cleared = SessionStore(os).clear();
    // An entry that is already gone counts as cleared, so the page may clear twice.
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
  return runtime::answer_now([hooks = std::move(hooks)](const CommandCall&) {
    // A missing request_exit counts as undelivered. The clean-up must then come before
    // end_process, whose default never returns, so in that case no reply is sent.
    const bool delivered = hooks.request_exit && hooks.request_exit(0);
    if (!delivered) {
      if (hooks.clean_up) hooks.clean_up();
      hooks.end_process(0);
    }
    return CommandReply::null();
  });
}

std::vector<std::pair<std::string, runtime::CommandHandler>> page_commands(
    std::shared_ptr<platform::CredentialStore> os, QuitHooks hooks,
    std::shared_ptr<SessionLane> lane) {
  std::vector<std::pair<std::string, runtime::CommandHandler>> table;
  table.emplace_back("session_get", session_get(os, lane));
  table.emplace_back("session_set", session_set(os, lane));
  table.emplace_back("session_clear", session_clear(os, lane));
  table.emplace_back("app_quit", app_quit(std::move(hooks)));
  return table;
}

}  // namespace ombrel::app
