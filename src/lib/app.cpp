#include "src/lib/app.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "config/app_config.h"
#include "ombrel/version.h"

#include "platform/thread.h"
#include "platform/thread_check.h"
#include "runtime/page_scripts.h"
#include "src/lib/main_window.h"
#include "src/lib/media_permissions.h"
#include "src/lib/window_commands.h"

namespace ombrel::app {

Application::Application(Desktop desktop, StartupOptions options)
    : desktop_(std::move(desktop)), options_(std::move(options)) {
  // std::_Exit runs neither destructors nor atexit handlers, so whatever must happen before the
  // end has to be done by clean_up().
  if (!desktop_.end_process) desktop_.end_process = [](int code) { std::_Exit(code); };
  if (!options_.report) {
    options_.report = [](std::string_view line) { std::cerr << line << std::endl; };
  }
}

// Members go in reverse order of declaration: the trays, then the bridge, then the context whose
// owner backs the gate the bridge was given. Keep context_ declared before bridge_.
Application::~Application() = default;

// Runs no exit hooks. A supplied end_process may return, which is why run() still returns 1 after
// calling this.
void Application::fatal(const std::string& message) {
  options_.report(message);
  desktop_.end_process(1);
}

int Application::run() {
  // 1. The invocation key, and the private event type the Linux relay listens to; the scripts
  // carrying them are assembled once the services are known.
  auto key = runtime::make_invocation_key();
  auto relay = runtime::make_invocation_key();
  if (!key || !relay) {
    fatal(std::string(kBuildFailure) + ": " + (key ? relay.error() : key.error()));
    return 1;
  }
  // Kept as a member because the page scripts and the bridge must be given the same key.
  key_ = std::move(*key);
  if (options_.reveal_key) options_.reveal_key(key_);

  // 2. Services in the composition's order, then the commands, setup step and close hook.
  const auto& factories = options_.services;
  std::vector<std::string> service_scripts;
  for (const std::string& id : options_.service_order) {
    auto it = factories.find(id);
    // Skips an id with no entry and one whose factory is empty. A service missing from
    // service_order is not made either, even if it has a factory.
    if (it == factories.end() || !it->second) continue;
    services_.emplace_back(id, it->second());
    for (const auto& s : services_.back().second.page_scripts) service_scripts.push_back(s);
  }
  if (options_.make_commands) {
    // The bridge does not exist yet, so the table waits in commands_ until build() moves it over.
    commands_ = options_.make_commands({
        .request_exit = [this](int code) { return desktop_.loop.request_exit(code); },
        .clean_up = [this] { clean_up(); },
        .end_process = desktop_.end_process,
    });
  }
  desktop_.windows.set_close_hook(close_to_tray);
  const config::SecurityConfig& security = config::app_config().security;
  if (security.bridge_pattern != config::BridgePattern::Direct) {
    fatal(std::string(kBuildFailure) + ": the configuration asks for a bridge pattern that " +
          "this program does not carry");
    return 1;
  }
  const runtime::PageScriptParams params{.invocation_key = key_,
                                         .relay_event = "ombrel-relay-" + *relay,
                                         .page_addresses = bridge_page_addresses(),
                                         .freeze_prototype = security.freeze_prototype,
                                         .service_scripts = std::move(service_scripts)};
  // Held until setup(), which passes them to the main window when it is created.
  scripts_ = {.document_start = runtime::document_start_scripts(params),
              .addresses = params.page_addresses,
              .relay = runtime::relay_script(params, kMessageChannel)};

  // 3. The context, on its own thread with a large stack, while this thread waits.
  auto made = platform::run_on_thread_with_stack(kContextStackBytes, [this] {
    if (options_.make_context) context_ = options_.make_context();
  });
  if (!made) {
    fatal(kThreadFailure);
    return 1;
  }

  // 4. Build.
  if (auto built = build(); !built) {
    fatal(std::string(kBuildFailure) + ": " + built.error());
    return 1;
  }

  // 5. Run; the setup step runs once the loop dispatches.
  const int code = desktop_.loop.run([this] {
    if (auto ready = setup(); !ready) fatal(kSetupFailure + ready.error());
  });
  // A quit() the loop accepted is cleaned up here. If clean_up() has already run, this call only
  // clears the trays and hides the windows again.
  clean_up();
  // The clean-up cancelled the requests in flight; work that still does not end (a system call
  // that ignores us) must not keep the process alive.
  if (!desktop_.loop.stop_workers(kWorkerGrace)) desktop_.end_process(code);
  return code;
}

std::expected<void, std::string> Application::build() {
  if (!context_.gate) return std::unexpected("the application context has no permission data");
  bridge_ = std::make_unique<runtime::Bridge>(key_, context_.gate, desktop_.loop);
  bridge_->set_app_commands(std::move(commands_));
  for (auto& [id, service] : services_) bridge_->add_service(id, std::move(service.commands));
  // The shell's own read-only window queries.
  bridge_->add_service("window", window_commands(desktop_.windows));
  bridge_->add_service("webview", webview_commands(desktop_.windows, false));
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  for (auto& [name, table] : core_command_sets({.name = config::kProductName,
                             .version = version::kText,
                             .identifier = config::kIdentifier,
                             .bundle_type = options_.bundle_type,
                             .cwd = ec ? std::string() : cwd.string(),
                             .folder = options_.user_folders},
                                               *bridge_)) {
    bridge_->add_service(name, std::move(table));
  }

  platform::WebContextOptions web = std::move(options_.web_context);
  web.schemes[kIpcScheme] = bridge_->ipc_scheme();
  if (context_.assets) web.schemes[kAssetScheme] = context_.assets;
  if (auto configured = desktop_.windows.configure(std::move(web)); !configured) {
    return std::unexpected(configured.error());
  }

  auto declared = create_declared_tray(desktop_.trays, context_.tray_image);
  if (!declared) return std::unexpected(declared.error());
  trays_.push_back(std::move(*declared));

  for (auto& [id, service] : services_) {
    ++services_set_up_;
    if (!service.setup) continue;
    if (auto ok = service.setup(*this); !ok) return std::unexpected(ok.error());
  }
  return {};
}

std::expected<void, std::string> Application::setup() {
  offline_ = std::make_shared<OfflineRecovery>(OfflineRecovery::Hooks{
      .serve_page = context_.offline_page,
      .page_address = offline_page_address(),
      .post_after =
          [this](std::chrono::milliseconds delay, std::function<void()> task) {
            desktop_.loop.post_after(delay, std::move(task));
          },
      .times = options_.offline_retries,
      .failed = options_.offline_failed,
  });
  std::weak_ptr<OfflineRecovery> offline = offline_;
  MainLoadHooks loads{
      .failed =
          [offline](std::string_view url, platform::LoadFailure why) {
            auto self = offline.lock();
            return self && self->load_failed(url, why);
          },
      .committed =
          [offline](std::string_view url) {
            if (auto self = offline.lock()) self->load_committed(url);
          },
  };
  auto window = create_main_window(
      desktop_.windows, desktop_.shell, scripts_,
      [this](const platform::PageContext& page, std::string message) {
        bridge_->handle_message({page.window_label, page.webview_label}, page.page_url, message);
      },
      // Listeners and channels belong to the page that made them.
      [this] { bridge_->reset_page(kMainLabel); }, std::move(loads), !options_.start_hidden);
  if (!window) return std::unexpected(window.error());
  platform::WebView& view = (*window)->webview();
  offline_->attach(view);
  if (desktop_.watch_network) {
    network_ = desktop_.watch_network([offline](bool available) {
      if (auto self = offline.lock()) self->network_changed(available);
    });
  }
  view.set_permission_handler(permission_handler(std::make_shared<PermissionGate>(web_app_origin()),
                                                 options_.answer_permission_prompts));
  bridge_->attach_webview({kMainLabel, view.label()}, view);
  for (auto& [id, service] : services_) {
    if (service.window_created) service.window_created(*this, **window);
  }

  auto tray =
      create_setup_tray(desktop_.trays, desktop_.windows, context_.window_icon, [this] { quit(); });
  if (!tray) return std::unexpected(tray.error());
  trays_.push_back(std::move(*tray));
  return {};
}

void Application::quit() {
  platform::main_thread_only("Application::quit");
  // When the loop takes the request, the cleaning up is left to run() after the loop returns;
  // otherwise it has to happen here.
  if (desktop_.loop.request_exit(0)) return;
  clean_up();
  desktop_.end_process(0);
}

void Application::second_start_arrived(const runtime::SecondStart& start) {
  platform::main_thread_only("Application::second_start_arrived");
  // The services first (a deep link reaches the page), then the window comes forward.
  for (std::size_t i = 0; i < services_set_up_ && i < services_.size(); ++i) {
    if (services_[i].second.second_start) services_[i].second.second_start(*this, start);
  }
  on_second_start(desktop_.windows, start.args, start.cwd, start.activation_token);
}

void Application::emit(std::string_view event, const runtime::Json& payload) {
  // Without a bridge the event is dropped silently; resources() then gives null and channel() an
  // error.
  if (bridge_) bridge_->emit(event, payload);
}

std::shared_ptr<runtime::ResourceTable> Application::resources(
    std::string_view webview_label) const {
  // The bridge's views are main-thread state; this stops before reading them elsewhere.
  platform::main_thread_only("Application::resources");
  return bridge_ ? bridge_->resources(webview_label) : nullptr;
}

std::expected<runtime::Channel, std::string> Application::channel(
    const runtime::CommandCall& call, std::string_view channel_text) const {
  if (!bridge_) return std::unexpected("the bridge is not built");
  return bridge_->channel(call, channel_text);
}

void Application::prime_page(const runtime::CommandCall& call) const {
  if (bridge_) bridge_->prime_page(call);
}

void Application::end_now(int code) {
  clean_up();
  desktop_.end_process(code);
}

void Application::clean_up() {
  platform::main_thread_only("Application::clean_up");
  if (!cleaned_up_) {
    cleaned_up_ = true;
    for (std::size_t i = 0; i < services_set_up_ && i < services_.size(); ++i) {
      if (services_[i].second.exit) services_[i].second.exit(*this);
    }
    if (options_.end_commands) options_.end_commands();
  }
  trays_.clear();
  network_.reset();
  desktop_.windows.hide_all();
}

}  // namespace ombrel::app
