// The opening service: the page asks the system's default handler to open a URL.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/shell.h"
#include "runtime/command.h"
#include "runtime/service.h"

namespace ombrel::services::opener {

// One scope entry: a URL pattern ('*' any run, '?' one character, over the whole URL) and
// the program it is for. An allow entry admits only requests naming the same program (or,
// without one, requests naming none); a deny entry without a program denies every program.
struct ScopeEntry {
  std::string url;
  std::optional<std::string> program;
};

struct UrlScope {
  std::vector<ScopeEntry> allow;
  std::vector<ScopeEntry> deny;

  bool admits(std::string_view url, const std::optional<std::string>& program) const;
};

// What the page may open: mail, telephone and web addresses, with the default handler only.
// Letting a remote page choose the program that runs would be command execution.
UrlScope default_scope();

struct OpenRequest {
  std::string url;
  std::optional<std::string> program;  // "inAppBrowser" counts as none
};

// Reads open_url's payload: `url` (string, required), `with` (string, optional).
std::expected<OpenRequest, std::string> read_open_request(const runtime::Payload& payload);

// The scope test: the address text to hand to the system, or the refusal text. Only a URL
// that parses can be admitted; the patterns see its serialisation.
std::expected<std::string, std::string> admit(const UrlScope& scope, const OpenRequest& request);

// Addresses a page may have opened: a burst of kOpenBurst, then one per kOpenInterval. An
// admitted address past that is refused with kTooManyOpens, and so is a call behind
// kMaxOpensWaiting others; nothing is kept for later.
inline constexpr int kOpenBurst = 5;
inline constexpr std::chrono::milliseconds kOpenInterval{1000};
inline constexpr std::size_t kMaxOpensWaiting = 64;
inline constexpr char kTooManyOpens[] =
    "too many addresses opened at once: at most 5, then 1 a second";

struct Settings {
  platform::Shell* shell = nullptr;
  platform::EventLoop* loop = nullptr;  // worker tasks
  UrlScope scope = default_scope();
  // The rate limit's clock; the steady clock when empty.
  std::function<std::chrono::steady_clock::time_point()> clock{};
};

// open_url.
runtime::CommandTable commands(Settings settings);

// The service with its command and the page's link interceptor.
runtime::ServiceFactory factory(Settings settings);

}  // namespace ombrel::services::opener
