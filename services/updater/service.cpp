// The four page commands over the bridge: arguments, resources, channel, worker threads.
#include <map>
#include <mutex>
#include <utility>

#include "base/http_syntax.h"
#include "runtime/args.h"
#include "services/updater/updater.h"

namespace ombrel::services::updater {

namespace {

using Json = nlohmann::json;
using Fail = std::unexpected<std::string>;
using runtime::Args;
using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Responder;

// The update requests in flight, by page (web view and page generation).
class InFlight {
 public:
  using Page = std::pair<std::string, std::uint64_t>;
  // A slot for one more request of `page`, given back when the last copy of it goes; none when
  // the page has the most already.
  std::shared_ptr<void> take(const Page& page) {
    {
      std::lock_guard lock(mutex_);
      std::size_t& count = counts_[page];
      if (count >= kMaxUpdateRequestsPerPage) return nullptr;
      ++count;
    }
    return std::shared_ptr<void>(this, [this, page](void*) { give_back(page); });
  }

 private:
  void give_back(const Page& page) {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(page);
    if (it != counts_.end() && --it->second == 0) counts_.erase(it);
  }

  std::mutex mutex_;
  std::map<Page, std::size_t> counts_;
};

struct State {
  ServiceDeps deps;
  std::unique_ptr<Updater> updater;
  runtime::ServiceHost* host = nullptr;
  InFlight in_flight;  // outlived by every slot: the tasks holding them hold the state
};

constexpr runtime::ArgList kCheckArgs{"headers", "timeout", "proxy", "target"};
constexpr runtime::ArgList kDownloadArgs{"rid", "onEvent", "headers", "timeout"};
constexpr runtime::ArgList kDownloadAndInstallArgs{"rid", "onEvent", "headers", "timeout",
                                                   "restartAfterInstall"};
constexpr runtime::ArgList kInstallArgs{"updateRid", "bytesRid", "restartAfterInstall"};

// The request headers a call gives: a bad name or value fails the whole call.
std::expected<std::optional<platform::Headers>, std::string> headers_arg(const Args& args,
                                                                         runtime::ArgKey key) {
  auto pairs = args.get<std::optional<runtime::HeaderPairs>>(key);
  if (!pairs) return Fail(pairs.error());
  if (!*pairs) return std::nullopt;
  platform::Headers headers;
  for (auto& [name, value] : **pairs) {
    if (!base::is_token(name)) return Fail("invalid HTTP header name");
    if (!base::is_field_value(value)) return Fail("failed to parse header value");
    headers.items.emplace_back(std::move(name), std::move(value));
  }
  return headers;
}

// An argument left out gives nullopt, whereas an explicit 0 is kept as a timeout of zero
// milliseconds.
std::expected<std::optional<std::chrono::milliseconds>, std::string> timeout_arg(
    const Args& args, runtime::ArgKey key) {
  auto ms = args.get<std::optional<std::uint64_t>>(key);
  if (!ms) return Fail(ms.error());
  if (!*ms) return std::nullopt;
  return std::chrono::milliseconds(**ms);
}

// Answers the call from one of the workers kept for remote requests, within the page's share
// of them; past it, refused at once.
void in_background(const std::shared_ptr<State>& state, const CommandCall& call, Responder respond,
                   std::function<CommandReply()> work) {
  auto slot = state->in_flight.take({call.webview_label, call.page});
  if (!slot) return respond(CommandReply::error(kTooManyUpdateRequests));
  runtime::answer_on_worker(
      state->host->loop(), std::move(respond),
      [state, slot = std::move(slot), work = std::move(work)]() mutable {
        // Given back before the answer leaves: a page that calls again on it finds it free.
        struct GiveBack {
          std::shared_ptr<void>& slot;
          ~GiveBack() { slot.reset(); }
        } give_back{slot};
        return work();
      },
      runtime::WorkerLane::kRemote);
}

constexpr std::string_view kAnUpdate = "an update";
constexpr std::string_view kADownload = "a downloaded update";

// The resource `rid` of the caller's table, when it is a T (`what` names the kind).
template <class T>
std::expected<std::shared_ptr<T>, std::string> lookup(const runtime::ResourceTable& table,
                                                      std::uint32_t rid, std::string_view what) {
  // The shared pointer keeps the object alive for a worker even if the page drops the resource
  // meanwhile.
  auto object = table.find<T>(rid);
  if (object) return *object;
  // Tells an unknown id from one of another kind: giving a downloaded package's id 7 as the update
  // yields "resource id 7 is not an update".
  if (object.error() == runtime::ResourceTable::Miss::kNone)
    return Fail("resource id " + std::to_string(rid) + " not found");
  return Fail("resource id " + std::to_string(rid) + " is not " + std::string(what));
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
  const platform::Programs& programs = state.deps.programs;
  if (auto launch = programs.launch_installer) {
    hooks.launch_installer = [host, launch](const std::string& program,
                                            const std::string& parameters) {
      std::expected<void, std::string> started = std::unexpected("the program is quitting");
      platform::call_on_main(host->loop(), [&] { started = launch(program, parameters); });
      return started;
    };
  }
  hooks.run_package_tool = programs.run_and_wait;
  // The new version starts from where the package put it, with this run's arguments.
  if (programs.start_detached && !programs.installed_program.empty()) {
    hooks.relaunch = [start = programs.start_detached,
                      program = programs.installed_program](const std::vector<std::string>& args) {
      std::vector<std::string> command = {program};
      command.insert(command.end(), args.begin(), args.end());
      return start(command);
    };
  }
  return hooks;
}

runtime::ReadingHandler check_command(std::shared_ptr<State> state) {
  return [state](const Args& args, const CommandCall& call, Responder respond) {
    auto headers = headers_arg(args, kCheckArgs["headers"]);
    if (!headers) return respond(CommandReply::error(headers.error()));
    auto timeout = timeout_arg(args, kCheckArgs["timeout"]);
    if (!timeout) return respond(CommandReply::error(timeout.error()));
    auto proxy = args.get<std::optional<std::string>>(kCheckArgs["proxy"]);
    if (!proxy) return respond(CommandReply::error(proxy.error()));
    auto target = args.get<std::optional<std::string>>(kCheckArgs["target"]);
    if (!target) return respond(CommandReply::error(target.error()));
    if (*proxy) {
      if (auto url = base::parse_url(**proxy); !url)
        return respond(CommandReply::error(url.error()));
    }
    auto table = state->host->resources(call.webview_label);
    if (!table) return respond(CommandReply::error("failed to acquire webview reference"));
    CheckRequest request{headers->value_or(platform::Headers{}), *timeout, *proxy, *target};
    // Who called, without the call's key and arguments.
    CommandCall caller;
    caller.origin = call.origin;
    caller.webview_label = call.webview_label;
    caller.page = call.page;
    in_background(state, call, std::move(respond), [state, table, request, caller] {
      auto record = state->updater->check(request);
      if (!record) return CommandReply::error(record.error());
      if (!*record) return CommandReply::null();
      if (auto probe = update_metadata(0, **record); !probe) {
        return CommandReply::error(probe.error());
      }
      // The page may download it next, with progress messages.
      state->host->prime_page(caller);
      auto stored = std::make_shared<UpdateRecord>(std::move(**record));
      const std::uint32_t rid = table->add(stored);
      auto metadata = update_metadata(rid, *stored);
      return CommandReply{true, *metadata};
    });
  };
}

// Download (and verification) for "download" and "download_and_install".
runtime::ReadingHandler download_command(std::shared_ptr<State> state, bool then_install) {
  return [state, then_install](const Args& args, const CommandCall& call, Responder respond) {
    constexpr auto& keys = kDownloadAndInstallArgs;
    auto rid = args.get<runtime::Id>(keys["rid"]);
    if (!rid) return respond(CommandReply::error(rid.error()));
    auto on_event = args.get<std::string>(keys["onEvent"]);
    if (!on_event) return respond(CommandReply::error(on_event.error()));
    auto headers = headers_arg(args, keys["headers"]);
    if (!headers) return respond(CommandReply::error(headers.error()));
    auto timeout = timeout_arg(args, keys["timeout"]);
    if (!timeout) return respond(CommandReply::error(timeout.error()));
    // A plain download has no use for the flag and does not read it.
    std::expected<std::optional<bool>, std::string> restart = std::optional<bool>();
    if (then_install) restart = args.get<std::optional<bool>>(keys["restartAfterInstall"]);
    if (!restart) return respond(CommandReply::error(restart.error()));
    auto channel = state->host->channel(call, *on_event);
    if (!channel) return respond(CommandReply::error(args.error(keys["onEvent"], channel.error())));
    auto table = state->host->resources(call.webview_label);
    if (!table) return respond(CommandReply::error("failed to acquire webview reference"));
    auto record = lookup<UpdateRecord>(*table, *rid, kAnUpdate);
    if (!record) return respond(CommandReply::error(record.error()));
    DownloadRequest request{*headers, *timeout};
    in_background(state, call, std::move(respond),
                  [state, table, record = *record, request, channel = *channel, then_install,
                   restart = *restart] {
                    auto bytes = state->updater->download(
                        *record, request, [&channel](const nlohmann::ordered_json& event) {
                          channel.send_json_text(event.dump());
                        });
                    if (!bytes) return CommandReply::error(bytes.error());
                    if (!then_install) {
                      return CommandReply::json(
                          table->add(std::make_shared<DownloadedPackage>(std::move(*bytes))));
                    }
                    UpdateRecord copy = *record;
                    if (restart) copy.restart = *restart;
                    auto installed = state->updater->install(*bytes, copy, install_hooks(*state));
                    if (!installed) return CommandReply::error(installed.error());
                    return CommandReply::null();
                  });
  };
}

runtime::ReadingHandler install_command(std::shared_ptr<State> state) {
  return [state](const Args& args, const CommandCall& call, Responder respond) {
    auto update_rid = args.get<runtime::Id>(kInstallArgs["updateRid"]);
    if (!update_rid) return respond(CommandReply::error(update_rid.error()));
    auto bytes_rid = args.get<runtime::Id>(kInstallArgs["bytesRid"]);
    if (!bytes_rid) return respond(CommandReply::error(bytes_rid.error()));
    auto restart = args.get<std::optional<bool>>(kInstallArgs["restartAfterInstall"]);
    if (!restart) return respond(CommandReply::error(restart.error()));
    auto table = state->host->resources(call.webview_label);
    if (!table) return respond(CommandReply::error("failed to acquire webview reference"));
    auto record = lookup<UpdateRecord>(*table, *update_rid, kAnUpdate);
    if (!record) return respond(CommandReply::error(record.error()));
    auto package = lookup<DownloadedPackage>(*table, *bytes_rid, kADownload);
    if (!package) return respond(CommandReply::error(package.error()));
    in_background(state, call, std::move(respond),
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

// Wires the commands before the updater exists: the handlers capture the shared state now and find
// the updater in it once setup has run. The configuration is read in setup because that step can
// fail and has a way to report it.
runtime::Service make_service(ServiceDeps deps) {
  auto state = std::make_shared<State>();
  state->deps = std::move(deps);
  runtime::Service service;
  service.commands["check"] = runtime::declare("check", kCheckArgs, check_command(state));
  service.commands["download"] =
      runtime::declare("download", kDownloadArgs, download_command(state, false));
  service.commands["download_and_install"] = runtime::declare(
      "download_and_install", kDownloadAndInstallArgs, download_command(state, true));
  service.commands["install"] = runtime::declare("install", kInstallArgs, install_command(state));
  // Quitting cancels the update requests in flight, so that no worker holds the exit up.
  service.exit = [state](runtime::ServiceHost&) {
    // The updater was given this same client, so cancelling here reaches its requests. The client
    // may be absent.
    if (state->deps.http) state->deps.http->cancel_all();
  };
  service.setup = [state](runtime::ServiceHost& host) -> std::expected<void, std::string> {
    auto config = read_updater_config(state->deps.settings);
    // Returning here leaves `updater` and `host` null.
    if (!config) return Fail(config.error());
    state->updater =
        std::make_unique<Updater>(std::move(*config), state->deps.environment, state->deps.http);
    state->host = &host;
    return {};
  };
  return service;
}

}  // namespace ombrel::services::updater
