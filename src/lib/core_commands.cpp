#include "src/lib/core_commands.h"

#include <algorithm>
#include <memory>

#include "runtime/args.h"
#include "src/lib/session_commands.h"

namespace ombrel::app {

namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;
using runtime::Responder;

// Granted to pages by the capability, but not offered by this program.
constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kMenuCommands[] = {"append",
                                              "create_default",
                                              "get",
                                              "insert",
                                              "is_checked",
                                              "is_enabled",
                                              "items",
                                              "new",
                                              "popup",
                                              "prepend",
                                              "remove",
                                              "remove_at",
                                              "set_accelerator",
                                              "set_as_app_menu",
                                              "set_as_help_menu_for_nsapp",
                                              "set_as_window_menu",
                                              "set_as_windows_menu_for_nsapp",
                                              "set_checked",
                                              "set_enabled",
                                              "set_icon",
                                              "set_text",
                                              "text"};
constexpr std::string_view kTrayCommands[] = {"get_by_id",
                                              "new",
                                              "remove_by_id",
                                              "set_icon",
                                              "set_icon_as_template",
                                              "set_icon_with_as_template",
                                              "set_menu",
                                              "set_show_menu_on_left_click",
                                              "set_temp_dir_path",
                                              "set_title",
                                              "set_tooltip",
                                              "set_visible"};

constexpr runtime::ArgList kRegisterListenerArgs{"event", "handler"};
constexpr runtime::ArgList kRemoveListenerArgs{"event", "id"};
constexpr runtime::ArgList kPathArgs{"path"};
constexpr runtime::ArgList kBasenameArgs{"path", "ext"};
constexpr runtime::ArgList kPathsArgs{"paths"};
constexpr runtime::ArgList kResolveDirectoryArgs{"directory", "path"};

// Reads `key` of `command`'s JSON object payload as T; errors in the page's argument forms.
template <class T>
std::expected<T, std::string> arg(const CommandCall& call, std::string_view command,
                                  runtime::ArgKey key, bool required = true) {
  const std::string prefix =
      "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
  const Json* payload = std::get_if<Json>(&call.payload);
  if (!payload) {
    return std::unexpected(prefix + "command " + std::string(command) +
                           " expected a value for key " + std::string(key) +
                           " but the IPC call used a bytes payload");
  }
  auto it = payload->is_object() ? payload->find(key.name()) : payload->end();
  if (!payload->is_object() || it == payload->end() || (!required && it->is_null())) {
    if (!required) return T{};
    return std::unexpected(prefix + "command " + std::string(command) + " missing required key " +
                           std::string(key));
  }
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::optional<std::string>>) {
    if (!it->is_string())
      return std::unexpected(prefix + runtime::type_mismatch_text(*it, "a string"));
    return T{it->template get<std::string>()};
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!it->is_array())
      return std::unexpected(prefix + runtime::type_mismatch_text(*it, "a sequence"));
    std::vector<std::string> out;
    for (const Json& item : *it) {
      if (!item.is_string())
        return std::unexpected(prefix + runtime::type_mismatch_text(item, "a string"));
      out.push_back(item.get<std::string>());
    }
    return out;
  } else {
    static_assert(std::is_same_v<T, std::uint32_t>);
    if (!it->is_number_integer() || it->template get<std::int64_t>() < 0 ||
        it->template get<std::uint64_t>() > 0xffffffffu)
      return std::unexpected(prefix + "expected a 32-bit unsigned integer");
    return static_cast<std::uint32_t>(it->template get<std::uint64_t>());
  }
}

// A handler from a body that gives the reply or the error text.
template <class F>
runtime::CommandHandler answer(F body) {
  return [body = std::move(body)](const CommandCall& call, Responder respond) {
    std::expected<Json, std::string> result = body(call);
    respond(result ? CommandReply::json(*result) : CommandReply::error(result.error()));
  };
}

template <std::size_t N>
runtime::CommandTable not_available(std::string_view service, const std::string_view (&names)[N]) {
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
  const runtime::CommandHandler* handler = bridge.builtin_command("event", command);
  if (!handler) return respond(CommandReply::error("the event system is not available"));
  CommandCall forwarded = call;
  forwarded.command = "plugin:event|" + std::string(command);
  forwarded.payload = std::move(payload);
  (*handler)(forwarded, std::move(respond));
}

}  // namespace

std::string not_available_text(std::string_view service, std::string_view command) {
  return "plugin:" + std::string(service) + "|" + std::string(command) +
         " is not available in Ombrel desktop";
}

std::map<std::string, runtime::CommandTable> core_command_sets(CoreSettings settings,
                                                               runtime::Bridge& bridge) {
  auto s = std::make_shared<const CoreSettings>(std::move(settings));
  std::map<std::string, runtime::CommandTable> sets;

  runtime::CommandTable app;
  app["name"] =
      answer([s](const CommandCall&) -> std::expected<Json, std::string> { return s->name; });
  app["version"] =
      answer([s](const CommandCall&) -> std::expected<Json, std::string> { return s->version; });
  app["runtime_version"] = app["version"];
  app["identifier"] =
      answer([s](const CommandCall&) -> std::expected<Json, std::string> { return s->identifier; });
  app["bundle_type"] = answer(
      [s](const CommandCall&) -> std::expected<Json, std::string> { return s->bundle_type; });
  app["supports_multiple_windows"] =
      answer([](const CommandCall&) -> std::expected<Json, std::string> { return false; });
  // App-level events are events of the event system: emit reaches these listeners too.
  runtime::Bridge* b = &bridge;
  app["register_listener"] =
      runtime::declare(kRegisterListenerArgs, [b](const CommandCall& call, Responder respond) {
        auto event = arg<std::string>(call, "register_listener", kRegisterListenerArgs["event"]);
        if (!event) return respond(CommandReply::error(event.error()));
        auto handler =
            arg<std::uint32_t>(call, "register_listener", kRegisterListenerArgs["handler"]);
        if (!handler) return respond(CommandReply::error(handler.error()));
        forward_event(*b, "listen", call,
                      Json{{"event", *event}, {"handler", *handler}, {"target", {{"kind", "Any"}}}},
                      std::move(respond));
      });
  app["remove_listener"] =
      runtime::declare(kRemoveListenerArgs, [b](const CommandCall& call, Responder respond) {
        auto event = arg<std::string>(call, "remove_listener", kRemoveListenerArgs["event"]);
        if (!event) return respond(CommandReply::error(event.error()));
        auto id = arg<std::uint32_t>(call, "remove_listener", kRemoveListenerArgs["id"]);
        if (!id) return respond(CommandReply::error(id.error()));
        forward_event(*b, "unlisten", call, Json{{"event", *event}, {"eventId", *id}},
                      std::move(respond));
      });
  sets["app"] = std::move(app);

  runtime::CommandTable path;
  const PathRules rules = s->rules;
  auto one_path = [rules](std::string_view command, auto fn) {
    return runtime::declare(
        kPathArgs,
        answer([rules, command, fn](const CommandCall& call) -> std::expected<Json, std::string> {
          auto p = arg<std::string>(call, command, kPathArgs["path"]);
          if (!p) return std::unexpected(p.error());
          return fn(*p, rules);
        }));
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
      kBasenameArgs, answer([rules](const CommandCall& call) -> std::expected<Json, std::string> {
        auto p = arg<std::string>(call, "basename", kBasenameArgs["path"]);
        if (!p) return std::unexpected(p.error());
        auto ext = arg<std::optional<std::string>>(call, "basename", kBasenameArgs["ext"], false);
        if (!ext) return std::unexpected(ext.error());
        std::optional<std::string_view> e;
        if (*ext) e = **ext;
        return path_basename(*p, e, rules);
      }));
  path["join"] = runtime::declare(
      kPathsArgs, answer([rules](const CommandCall& call) -> std::expected<Json, std::string> {
        auto parts = arg<std::vector<std::string>>(call, "join", kPathsArgs["paths"]);
        if (!parts) return std::unexpected(parts.error());
        return path_join(*parts, rules);
      }));
  path["resolve"] = runtime::declare(
      kPathsArgs, answer([s](const CommandCall& call) -> std::expected<Json, std::string> {
        auto parts = arg<std::vector<std::string>>(call, "resolve", kPathsArgs["paths"]);
        if (!parts) return std::unexpected(parts.error());
        return path_resolve(*parts, s->cwd, s->rules);
      }));
  path["resolve_directory"] = runtime::declare(
      kResolveDirectoryArgs,
      answer([s](const CommandCall& call) -> std::expected<Json, std::string> {
        auto name = arg<std::string>(call, "resolve_directory", kResolveDirectoryArgs["directory"]);
        if (!name) return std::unexpected(name.error());
        auto sub = arg<std::optional<std::string>>(call, "resolve_directory",
                                                   kResolveDirectoryArgs["path"], false);
        if (!sub) return std::unexpected(sub.error());
        if (std::find(std::begin(kUserFolders), std::end(kUserFolders), *name) ==
            std::end(kUserFolders)) {
          return std::unexpected("unknown directory " + *name);
        }
        std::optional<std::string> folder = s->folder ? s->folder(*name) : std::nullopt;
        if (!folder) return std::unexpected("the " + *name + " directory is not available");
        if (!*sub || (*sub)->empty()) return path_normalize(*folder, s->rules);
        return path_join({*folder, **sub}, s->rules);
      }));
  sets["path"] = std::move(path);

  sets["image"] = not_available("image", kImageCommands);
  sets["menu"] = not_available("menu", kMenuCommands);
  sets["tray"] = not_available("tray", kTrayCommands);
  return sets;
}

}  // namespace ombrel::app
