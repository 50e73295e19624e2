#include "src/lib/core_commands.h"

#include <algorithm>
#include <memory>

#include "config/command_grants.h"
#include "runtime/args.h"
#include "src/lib/session_commands.h"

namespace ombrel::app {

namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;
using runtime::Responder;

// Each list is used twice: declare() receives it, and the handler looks its argument names up in
// it. Change a name in both places together.
constexpr runtime::ArgList kRegisterListenerArgs{"event", "handler"};
constexpr runtime::ArgList kRemoveListenerArgs{"event", "id"};
constexpr runtime::ArgList kPathArgs{"path"};
constexpr runtime::ArgList kBasenameArgs{"path", "ext"};
constexpr runtime::ArgList kPathsArgs{"paths"};
constexpr runtime::ArgList kResolveDirectoryArgs{"directory", "path"};

runtime::CommandTable not_available(std::string_view service,
                                    const std::vector<std::string_view>& names) {
  runtime::CommandTable table;
  for (std::string_view name : names) {
    table[std::string(name)] = [text = not_available_text(service, name)](const CommandCall&,
                                                                          Responder respond) {
      respond(CommandReply::error(text));
    };
  }
  return table;
}

// Forwards to the bridge's own event command `command` with `payload`.
void forward_event(runtime::Bridge& bridge, std::string_view command, const CommandCall& call,
                   Json payload, Responder respond) {
  // Looked up at each call rather than when the tables are built, so a missing event command
  // becomes an error reply to that call.
  const runtime::CommandHandler* handler = bridge.builtin_command("event", command);
  if (!handler) return respond(CommandReply::error("the event system is not available"));
  // The copy leaves the caller's call untouched and keeps its other fields; only the command and
  // the payload are replaced. For "listen" the command becomes "plugin:event|listen".
  CommandCall forwarded = call;
  forwarded.command = "plugin:event|" + std::string(command);
  forwarded.payload = std::move(payload);
  (*handler)(forwarded, std::move(respond));
}

}  // namespace

// For service "menu" and command "popup" this gives "plugin:menu|popup is not available in Ombrel
// desktop".
std::string not_available_text(std::string_view service, std::string_view command) {
  return "plugin:" + std::string(service) + "|" + std::string(command) +
         " is not available in Ombrel desktop";
}

std::map<std::string, runtime::CommandTable> core_command_sets(CoreSettings settings,
                                                               runtime::Bridge& bridge) {
  auto s = std::make_shared<const CoreSettings>(std::move(settings));
  std::map<std::string, runtime::CommandTable> sets;

  runtime::CommandTable app;
  auto value = [](Json v) {
    return runtime::answer_now(
        [v = std::move(v)](const CommandCall&) { return CommandReply::json(v); });
  };
  app["name"] = value(s->name);
  app["version"] = value(s->version);
  app["runtime_version"] = app["version"];
  app["identifier"] = value(s->identifier);
  app["bundle_type"] = value(s->bundle_type);
  app["supports_multiple_windows"] = value(false);
  // App-level events are events of the event system: emit reaches these listeners too.
  runtime::Bridge* b = &bridge;
  app["register_listener"] = runtime::declare(
      "register_listener", kRegisterListenerArgs,
      [b](const runtime::Args& args, const CommandCall& call, Responder respond) {
        auto event = args.get<std::string>(kRegisterListenerArgs["event"]);
        if (!event) return respond(CommandReply::error(event.error()));
        auto handler = args.get<runtime::Id>(kRegisterListenerArgs["handler"]);
        if (!handler) return respond(CommandReply::error(handler.error()));
        forward_event(
            *b, "listen", call,
            Json{{"event", *event}, {"handler", handler->value}, {"target", {{"kind", "Any"}}}},
            std::move(respond));
      });
  app["remove_listener"] = runtime::declare(
      "remove_listener", kRemoveListenerArgs,
      [b](const runtime::Args& args, const CommandCall& call, Responder respond) {
        auto event = args.get<std::string>(kRemoveListenerArgs["event"]);
        if (!event) return respond(CommandReply::error(event.error()));
        auto id = args.get<runtime::Id>(kRemoveListenerArgs["id"]);
        if (!id) return respond(CommandReply::error(id.error()));
        forward_event(*b, "unlisten", call, Json{{"event", *event}, {"eventId", id->value}},
                      std::move(respond));
      });
  sets["app"] = std::move(app);

  runtime::CommandTable path;
  const PathRules rules = s->rules;
  auto one_path = [rules](std::string_view command, auto fn) {
    return runtime::declare(command, kPathArgs,
                            [rules, fn](const runtime::Args& args, const CommandCall&) {
                              auto p = args.get<std::string>(kPathArgs["path"]);
                              if (!p) return CommandReply::error(p.error());
                              return CommandReply::json(fn(*p, rules));
                            });
  };
  path["dirname"] = one_path(
      "dirname", [](const std::string& p, PathRules r) -> Json { return path_dirname(p, r); });
  path["extname"] = one_path(
      "extname", [](const std::string& p, PathRules r) -> Json { return path_extname(p, r); });
  path["is_absolute"] = one_path("is_absolute", [](const std::string& p, PathRules r) -> Json {
    return path_is_absolute(p, r);
  });
  path["normalize"] = one_path(
      "normalize", [](const std::string& p, PathRules r) -> Json { return path_normalize(p, r); });
  path["basename"] = runtime::declare(
      "basename", kBasenameArgs, [rules](const runtime::Args& args, const CommandCall&) {
        auto p = args.get<std::string>(kBasenameArgs["path"]);
        if (!p) return CommandReply::error(p.error());
        auto ext = args.get<std::optional<std::string>>(kBasenameArgs["ext"]);
        if (!ext) return CommandReply::error(ext.error());
        std::optional<std::string_view> e;
        if (*ext) e = **ext;
        return CommandReply::json(path_basename(*p, e, rules));
      });
  path["join"] =
      runtime::declare("join", kPathsArgs, [rules](const runtime::Args& args, const CommandCall&) {
        auto parts = args.get<std::vector<std::string>>(kPathsArgs["paths"]);
        if (!parts) return CommandReply::error(parts.error());
        return CommandReply::json(path_join(*parts, rules));
      });
  path["resolve"] =
      runtime::declare("resolve", kPathsArgs, [s](const runtime::Args& args, const CommandCall&) {
        auto parts = args.get<std::vector<std::string>>(kPathsArgs["paths"]);
        if (!parts) return CommandReply::error(parts.error());
        return CommandReply::json(path_resolve(*parts, s->cwd, s->rules));
      });
  path["resolve_directory"] = runtime::declare(
      "resolve_directory", kResolveDirectoryArgs,
      [s](const runtime::Args& args, const CommandCall&) {
        auto name = args.get<std::string>(kResolveDirectoryArgs["directory"]);
        if (!name) return CommandReply::error(name.error());
        auto sub = args.get<std::optional<std::string>>(kResolveDirectoryArgs["path"]);
        if (!sub) return CommandReply::error(sub.error());
        if (std::find(std::begin(kUserFolders), std::end(kUserFolders), *name) ==
            std::end(kUserFolders)) {
          return CommandReply::error("unknown directory " + *name);
        }
        std::optional<std::string> folder = s->folder ? s->folder(*name) : std::nullopt;
        if (!folder) return CommandReply::error("the " + *name + " directory is not available");
        if (!*sub || (*sub)->empty()) return CommandReply::json(path_normalize(*folder, s->rules));
        return CommandReply::json(path_join({*folder, **sub}, s->rules));
      });
  sets["path"] = std::move(path);

  for (const auto& set : config::granted_not_offered()) {
    sets[std::string(set.service)] = not_available(set.service, set.commands);
  }
  return sets;
}

}  // namespace ombrel::app
