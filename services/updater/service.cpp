// The four page commands over the bridge: arguments, resources, channel, worker threads.
#include <mutex>
#include <unordered_map>

#include "runtime/args.h"
#include "services/updater/updater.h"

namespace ombrel::services::updater {

namespace {

using Json = nlohmann::json;
using Fail = std::unexpected<std::string>;
using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Responder;

enum class Kind { Record, Package };

// The resource table keeps untyped objects: remember which of them are ours and of what kind,
// so that an id of another kind is refused instead of misread.
class Kinds {
 public:
  void add(const std::shared_ptr<void>& object, Kind kind) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [](const auto& item) { return item.second.first.expired(); });
    items_[object.get()] = {object, kind};
  }
  bool is(const std::shared_ptr<void>& object, Kind kind) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(object.get());
    return it != items_.end() && it->second.second == kind && !it->second.first.expired();
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<const void*, std::pair<std::weak_ptr<void>, Kind>> items_;
};

struct State {
  ServiceDeps deps;
  std::unique_ptr<Updater> updater;
  runtime::ServiceHost* host = nullptr;
  Kinds kinds;
};

std::string arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(reason);
}

constexpr runtime::ArgList kCheckArgs{"headers", "timeout", "proxy", "target"};
constexpr runtime::ArgList kDownloadArgs{"rid", "onEvent", "headers", "timeout"};
constexpr runtime::ArgList kDownloadAndInstallArgs{"rid", "onEvent", "headers", "timeout",
                                                   "restartAfterInstall"};
constexpr runtime::ArgList kInstallArgs{"updateRid", "bytesRid", "restartAfterInstall"};

// The payload's value under `key`, or nothing; bytes payloads carry no keys.
struct Args {
  std::string_view command;
  const runtime::Payload& payload;

  std::expected<const Json*, std::string> find(runtime::ArgKey key, bool required) const {
    const Json* object = std::get_if<Json>(&payload);
    if (object == nullptr) {
      return Fail(arg_error(command, key,
                            "command " + std::string(command) + " expected a value for key " +
                                std::string(key) + " but the IPC call used a bytes payload"));
    }
    if (object->is_object()) {
      auto it = object->find(key.name());
      if (it != object->end() && !(it->is_null() && !required)) return &*it;
    }
    if (required) {
      return Fail(arg_error(
          command, key,
          "command " + std::string(command) + " missing required key " + std::string(key)));
    }
    return nullptr;
  }

  std::expected<std::optional<std::uint32_t>, std::string> u32(runtime::ArgKey key,
                                                               bool required) const {
    auto v = find(key, required);
    if (!v) return Fail(v.error());
    if (*v == nullptr) return std::nullopt;
    if (!(*v)->is_number_unsigned() || (*v)->get<std::uint64_t>() > 0xFFFFFFFFu) {
      return Fail(arg_error(command, key, runtime::type_mismatch_text(**v, "u32")));
    }
    return static_cast<std::uint32_t>((*v)->get<std::uint64_t>());
  }

  std::expected<std::optional<std::string>, std::string> text(runtime::ArgKey key,
                                                              bool required) const {
    auto v = find(key, required);
    if (!v) return Fail(v.error());
    if (*v == nullptr) return std::nullopt;
    if (!(*v)->is_string())
      return Fail(arg_error(command, key, runtime::type_mismatch_text(**v, "a string")));
    return (*v)->get<std::string>();
  }

  std::expected<std::optional<bool>, std::string> flag(runtime::ArgKey key) const {
    auto v = find(key, false);
    if (!v) return Fail(v.error());
    if (*v == nullptr) return std::nullopt;
    if (!(*v)->is_boolean())
      return Fail(arg_error(command, key, runtime::type_mismatch_text(**v, "a boolean")));
    return (*v)->get<bool>();
  }

  std::expected<std::optional<std::chrono::milliseconds>, std::string> timeout(
      runtime::ArgKey key) const {
    auto v = find(key, false);
    if (!v) return Fail(v.error());
    if (*v == nullptr) return std::nullopt;
    if (!(*v)->is_number_unsigned()) {
      return Fail(arg_error(command, key, runtime::type_mismatch_text(**v, "u64")));
    }
    return std::chrono::milliseconds((*v)->get<std::uint64_t>());
  }

  // A list of [name, value] pairs; bad names and values fail the whole call.
  std::expected<std::optional<platform::Headers>, std::string> headers(runtime::ArgKey key) const {
    auto v = find(key, false);
    if (!v) return Fail(v.error());
    if (*v == nullptr) return std::nullopt;
    if (!(*v)->is_array()) {
      return Fail(arg_error(command, key, runtime::type_mismatch_text(**v, "a sequence")));
    }
    platform::Headers headers;
    for (const auto& pair : **v) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return Fail(arg_error(
            command, key, runtime::type_mismatch_text(pair, "a pair of header name and value")));
      }
      const auto& name = pair[0].get_ref<const std::string&>();
      const auto& value = pair[1].get_ref<const std::string&>();
      if (!platform_header_name_ok(name)) return Fail("invalid HTTP header name");
      if (!platform_header_value_ok(value)) return Fail("failed to parse header value");
      headers.items.emplace_back(name, value);
    }
    return headers;
  }

  static bool platform_header_name_ok(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
      const bool token =
          (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
      if (!token) return false;
    }
    return true;
  }
  static bool platform_header_value_ok(std::string_view value) {
    for (unsigned char c : value) {
      if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    return true;
  }
};

#define TRY_ARG(var, expr) \
  auto var = (expr);       \
  if (!var) return respond(CommandReply::error(var.error()))

// Runs `work` on a worker; exceptions become the call's error.
void in_background(State& state, Responder respond, std::function<CommandReply()> work) {
  auto task = [respond, work = std::move(work)]() mutable {
    CommandReply reply;
    try {
      reply = work();
    } catch (const std::exception& e) {
      reply = CommandReply::error(e.what());
    } catch (...) {
      reply = CommandReply::error("unexpected failure");
    }
    respond(std::move(reply));
  };
  state.host->loop().spawn(std::move(task));
}

template <class T>
std::expected<std::shared_ptr<T>, std::string> lookup(const State& state,
                                                      const runtime::ResourceTable& table,
                                                      std::uint32_t rid, Kind kind) {
  auto object = table.get(rid);
  if (!object) return Fail("resource id " + std::to_string(rid) + " not found");
  if (!state.kinds.is(object, kind)) {
    return Fail("resource id " + std::to_string(rid) + " is not " +
                (kind == Kind::Record ? "an update" : "a downloaded update"));
  }
  return std::static_pointer_cast<T>(object);
}

// The exit clean-up and the installer's start touch windows, the tray and the shell: they run
// on the main thread while the worker waits. Without a way to start installers there is no
// launcher at all, and the install is refused before anything is cleaned up.
InstallContext install_hooks(State& state) {
  InstallContext hooks;
  runtime::ServiceHost* host = state.host;
  hooks.clean_up = [host] {
    platform::call_on_main(host->loop(), [host] { host->exit_clean_up(); });
  };
  hooks.end_process = [host](int code) { host->end_process(code); };
  if (auto launch = state.deps.launch_installer) {
    hooks.launch_installer = [host, launch](const std::string& program,
                                            const std::string& parameters) {
      std::expected<void, std::string> started = std::unexpected("the program is quitting");
      platform::call_on_main(host->loop(), [&] { started = launch(program, parameters); });
      return started;
    };
  }
  return hooks;
}

runtime::CommandHandler check_command(std::shared_ptr<State> state) {
  return [state](const CommandCall& call, Responder respond) {
    const Args args{"check", call.payload};
    TRY_ARG(headers, args.headers(kCheckArgs["headers"]));
    TRY_ARG(timeout, args.timeout(kCheckArgs["timeout"]));
    TRY_ARG(proxy, args.text(kCheckArgs["proxy"], false));
    TRY_ARG(target, args.text(kCheckArgs["target"], false));
    if (*proxy) {
      if (auto url = base::parse_url(**proxy); !url)
        return respond(CommandReply::error(url.error()));
    }
    auto table = state->host->resources(call.webview_label);
    if (!table) return respond(CommandReply::error("failed to acquire webview reference"));
    CheckRequest request{headers->value_or(platform::Headers{}), *timeout, *proxy, *target};
    in_background(*state, std::move(respond), [state, table, request] {
      auto record = state->updater->check(request);
      if (!record) return CommandReply::error(record.error());
      if (!*record) return CommandReply::null();
      if (auto probe = update_metadata(0, **record); !probe) {
        return CommandReply::error(probe.error());
      }
      auto stored = std::make_shared<UpdateRecord>(std::move(**record));
      state->kinds.add(stored, Kind::Record);
      const std::uint32_t rid = table->add(stored);
      auto metadata = update_metadata(rid, *stored);
      return CommandReply{true, *metadata};
    });
  };
}

// Download (and verification) for "download" and "download_and_install".
runtime::CommandHandler download_command(std::shared_ptr<State> state, bool then_install) {
  const std::string_view name = then_install ? "download_and_install" : "download";
  return [state, name, then_install](const CommandCall& call, Responder respond) {
    const Args args{name, call.payload};
    constexpr auto& keys = kDownloadAndInstallArgs;
    TRY_ARG(rid, args.u32(keys["rid"], true));
    TRY_ARG(on_event, args.text(keys["onEvent"], true));
    TRY_ARG(headers, args.headers(keys["headers"]));
    TRY_ARG(timeout, args.timeout(keys["timeout"]));
    // A plain download has no use for the flag and does not read it.
    std::expected<std::optional<bool>, std::string> restart = std::optional<bool>();
    if (then_install) restart = args.flag(keys["restartAfterInstall"]);
    if (!restart) return respond(CommandReply::error(restart.error()));
    auto channel = state->host->channel(call, **on_event);
    if (!channel)
      return respond(CommandReply::error(arg_error(name, keys["onEvent"], channel.error())));
    auto table = state->host->resources(call.webview_label);
    if (!table) return respond(CommandReply::error("failed to acquire webview reference"));
    auto record = lookup<UpdateRecord>(*state, *table, **rid, Kind::Record);
    if (!record) return respond(CommandReply::error(record.error()));
    DownloadRequest request{*headers, *timeout};
    in_background(*state, std::move(respond),
                  [state, table, record = *record, request, channel = *channel, then_install,
                   restart = *restart] {
                    auto bytes = state->updater->download(
                        *record, request, [&channel](const nlohmann::ordered_json& event) {
                          channel.send_json_text(event.dump());
                        });
                    if (!bytes) return CommandReply::error(bytes.error());
                    if (!then_install) {
                      auto package = std::make_shared<DownloadedPackage>(std::move(*bytes));
                      state->kinds.add(package, Kind::Package);
                      return CommandReply::json(table->add(package));
                    }
                    UpdateRecord copy = *record;
                    if (request.headers) copy.headers = *request.headers;
                    if (request.timeout) copy.timeout = request.timeout;
                    if (restart) copy.restart = *restart;
                    auto installed = state->updater->install(*bytes, copy, install_hooks(*state));
                    if (!installed) return CommandReply::error(installed.error());
                    return CommandReply::null();
                  });
  };
}

runtime::CommandHandler install_command(std::shared_ptr<State> state) {
  return [state](const CommandCall& call, Responder respond) {
    const Args args{"install", call.payload};
    TRY_ARG(update_rid, args.u32(kInstallArgs["updateRid"], true));
    TRY_ARG(bytes_rid, args.u32(kInstallArgs["bytesRid"], true));
    TRY_ARG(restart, args.flag(kInstallArgs["restartAfterInstall"]));
    auto table = state->host->resources(call.webview_label);
    if (!table) return respond(CommandReply::error("failed to acquire webview reference"));
    auto record = lookup<UpdateRecord>(*state, *table, **update_rid, Kind::Record);
    if (!record) return respond(CommandReply::error(record.error()));
    auto package = lookup<DownloadedPackage>(*state, *table, **bytes_rid, Kind::Package);
    if (!package) return respond(CommandReply::error(package.error()));
    in_background(*state, std::move(respond),
                  [state, record = *record, package = *package, restart = *restart] {
                    UpdateRecord copy = *record;
                    if (restart) copy.restart = *restart;
                    auto installed =
                        state->updater->install(package->bytes, copy, install_hooks(*state));
                    if (!installed) return CommandReply::error(installed.error());
                    return CommandReply::null();
                  });
  };
}

}  // namespace

runtime::Service make_service(ServiceDeps deps) {
  auto state = std::make_shared<State>();
  state->deps = std::move(deps);
  runtime::Service service;
  service.commands["check"] = runtime::declare(kCheckArgs, check_command(state));
  service.commands["download"] = runtime::declare(kDownloadArgs, download_command(state, false));
  service.commands["download_and_install"] =
      runtime::declare(kDownloadAndInstallArgs, download_command(state, true));
  service.commands["install"] = runtime::declare(kInstallArgs, install_command(state));
  // Quitting cancels the update requests in flight, so that no worker holds the exit up.
  service.exit = [state](runtime::ServiceHost&) {
    if (state->deps.http) state->deps.http->cancel_all();
  };
  service.setup = [state](runtime::ServiceHost& host) -> std::expected<void, std::string> {
    auto config = read_updater_config(state->deps.settings);
    if (!config) return Fail(config.error());
    state->updater =
        std::make_unique<Updater>(std::move(*config), state->deps.environment, state->deps.http);
    state->host = &host;
    return {};
  };
  return service;
}

}  // namespace ombrel::services::updater
