#include "services/opener/opener.h"

#include <memory>
#include <utility>

#include "base/glob.h"
#include "base/url.h"
#include "runtime/args.h"
#include "runtime/open_external.h"
#include "runtime/page_js.h"

namespace ombrel::services::opener {

namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;
using runtime::Responder;

std::string prefix(std::string_view key) {
  return "invalid args `" + std::string(key) + "` for command `open_url`: ";
}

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

UrlScope default_scope() {
  return {.allow = {{"mailto:*", {}}, {"tel:*", {}}, {"http://*", {}}, {"https://*", {}}},
          .deny = {}};
}

constexpr runtime::ArgList kOpenUrlArgs{"url", "with"};

std::expected<OpenRequest, std::string> read_open_request(const runtime::Payload& payload) {
  const Json* object = std::get_if<Json>(&payload);
  if (!object) {
    return std::unexpected(prefix("url") +
                           "command open_url expected a value for key url but the IPC call used "
                           "a bytes payload");
  }
  auto url = object->is_object() ? object->find(kOpenUrlArgs["url"].name()) : object->end();
  if (!object->is_object() || url == object->end()) {
    return std::unexpected(prefix("url") + "command open_url missing required key url");
  }
  if (!url->is_string()) {
    return std::unexpected(prefix("url") + runtime::type_mismatch_text(*url, "a string"));
  }
  OpenRequest request{url->get<std::string>(), std::nullopt};
  auto with = object->find(kOpenUrlArgs["with"].name());
  if (with != object->end() && !with->is_null()) {
    if (!with->is_string()) {
      return std::unexpected(prefix("with") + runtime::type_mismatch_text(*with, "a string"));
    }
    if (with->get_ref<const std::string&>() != "inAppBrowser") {
      request.program = with->get<std::string>();
    }
  }
  return request;
}

std::expected<std::string, std::string> admit(const UrlScope& scope, const OpenRequest& request) {
  auto parsed = base::parse_url(request.url);
  if (parsed) {
    std::string href = parsed->href();
    if (scope.admits(href, request.program)) return href;
  }
  std::string text = "Not allowed to open url " + request.url;
  if (request.program) text += " with " + *request.program;
  return std::unexpected(std::move(text));
}

runtime::CommandTable commands(Settings settings) {
  auto shared = std::make_shared<const Settings>(std::move(settings));
  runtime::CommandTable table;
  table["open_url"] =
      runtime::declare(kOpenUrlArgs, [shared](const CommandCall& call, Responder respond) {
        shared->loop->spawn([shared, payload = call.payload, respond = std::move(respond)] {
          auto request = read_open_request(payload);
          if (!request) return respond(CommandReply::error(request.error()));
          auto target = admit(shared->scope, *request);
          if (!target) return respond(CommandReply::error(target.error()));
          std::optional<std::string_view> program;
          if (request->program) program = *request->program;
          auto opened = runtime::OpenExternal(*shared->shell, *target, program);
          respond(opened ? CommandReply::null() : CommandReply::error(opened.error()));
        });
      });
  return table;
}

runtime::ServiceFactory factory(Settings settings) {
  return [settings = std::move(settings)] {
    runtime::Service service;
    service.commands = commands(settings);
    service.page_scripts.emplace_back(runtime::page_js::kOpener);
    return service;
  };
}

}  // namespace ombrel::services::opener
