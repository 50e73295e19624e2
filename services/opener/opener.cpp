#include "services/opener/opener.h"

#include <memory>
#include <utility>

#include "base/glob.h"
#include "base/rate_gate.h"
#include "base/url.h"
#include "runtime/args.h"
#include "runtime/open_external.h"
#include "runtime/serial_queue.h"

namespace ombrel::services::opener {

namespace page_js {
// opener.js beside this file, embedded at build time: the link interceptor.
extern const std::string_view kOpener;
}  // namespace page_js

namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;
using runtime::Responder;

bool matches(const ScopeEntry& entry, std::string_view url) {
  return base::glob_match(entry.url, url);
}

}  // namespace

bool UrlScope::admits(std::string_view url, const std::optional<std::string>& program) const {
  for (const ScopeEntry& entry : deny) {
    if (matches(entry, url) && (!entry.program || entry.program == program)) return false;
  }
  for (const ScopeEntry& entry : allow) {
    if (matches(entry, url) && entry.program == program) return true;
  }
  return false;
}

// None of these entries names a program, so under this scope a request that names one is refused.
UrlScope default_scope() {
  return {.allow = {{"mailto:*", {}}, {"tel:*", {}}, {"http://*", {}}, {"https://*", {}}},
          .deny = {}};
}

constexpr runtime::ArgList kOpenUrlArgs{"url", "with"};

constexpr std::string_view kOpenUrl = "open_url";

std::expected<OpenRequest, std::string> read_open_request(const runtime::Payload& payload) {
  const runtime::Args args(kOpenUrl, payload);
  auto url = args.get<std::string>(kOpenUrlArgs["url"]);
  if (!url) return std::unexpected(url.error());
  auto with = args.get<std::optional<std::string>>(kOpenUrlArgs["with"]);
  if (!with) return std::unexpected(with.error());
  OpenRequest request{std::move(*url), std::nullopt};
  // "inAppBrowser" is treated as if no program was given, so it needs no scope entry of its own.
  if (*with && **with != "inAppBrowser") request.program = std::move(*with);
  return request;
}

std::expected<std::string, std::string> admit(const UrlScope& scope, const OpenRequest& request) {
  auto parsed = base::parse_url(request.url);
  if (parsed) {
    // The scope sees the parsed URL and the caller gets that same text back, so what was checked
    // is what is opened. A URL that doesn't parse gets the same refusal as one out of scope.
    std::string href = parsed->href();
    if (scope.admits(href, request.program)) return href;
  }
  std::string text = "Not allowed to open url " + request.url;
  if (request.program) text += " with " + *request.program;
  return std::unexpected(std::move(text));
}

runtime::CommandTable commands(Settings settings) {
  auto shared = std::make_shared<const Settings>(std::move(settings));
  // One call at a time on one worker, in the page's order: a flood takes a single thread, and
  // the rate limit lets through the first ones the page asked for. The gate is used from that
  // worker only.
  auto queue = runtime::SerialQueue::create(shared->loop, kMaxOpensWaiting);
  auto gate = std::make_shared<base::RateGate>(kOpenBurst, kOpenInterval);
  runtime::CommandTable table;
  // Read on the worker as well, so that every answer, a refusal too, comes from there (but for
  // a call behind too many waiting ones, refused at once).
  table[std::string(kOpenUrl)] = runtime::declare(
      kOpenUrlArgs,
      runtime::guarded([shared, queue, gate](const CommandCall& call, Responder respond) {
        auto open = [shared, gate, payload = call.payload, respond] {
          respond(runtime::reply_of_work([&] {
            auto request = read_open_request(payload);
            if (!request) return CommandReply::error(request.error());
            auto target = admit(shared->scope, *request);
            if (!target) return CommandReply::error(target.error());
            // Only what would start a handler counts against the limit.
            const auto now = shared->clock ? shared->clock() : std::chrono::steady_clock::now();
            if (!gate->admit(now)) return CommandReply::error(kTooManyOpens);
            std::optional<std::string_view> program;
            if (request->program) program = *request->program;
            auto opened = runtime::OpenExternal(*shared->shell, *target, program);
            return opened ? CommandReply::null() : CommandReply::error(opened.error());
          }));
        };
        if (!queue->push(std::move(open))) respond(CommandReply::error(kTooManyOpens));
      }));
  return table;
}

runtime::ServiceFactory factory(Settings settings) {
  return [settings = std::move(settings)] {
    runtime::Service service;
    service.commands = commands(settings);
    service.page_scripts.emplace_back(page_js::kOpener);
    return service;
  };
}

}  // namespace ombrel::services::opener
