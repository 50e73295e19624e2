// Prints, as JSON, what the shell offers pages: the command keys of the grant table, and every
// command the bridge dispatches with the argument keys it declares. The program is composed as
// the real one is (Application with every service), over the fake platform; the page API's
// tests compare the module's command list with this.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include <nlohmann/json.hpp>

#include "config/app_config.h"
#include "config/command_grants.h"
#include "ombrel/version.h"
#include "platform/fake/credential_store.h"
#include "platform/fake/desktop.h"
#include "platform/fake/instance.h"
#include "platform/fake/notifier.h"
#include "src/compose.h"
#include "src/lib/app.h"
#include "src/lib/session_commands.h"

using namespace ombrel;

int main() {
  // The services' set-up and exit hooks run: keep their files (window state, instance lock)
  // out of the user's folders.
  char folder[] = "/tmp/ombrel-shell-commands-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("XDG_CONFIG_HOME", folder, 1);
  setenv("XDG_RUNTIME_DIR", folder, 1);
  struct Remove {
    const char* path;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove{folder};

  platform::fake::FakeEventLoop loop;
  platform::fake::FakeWindowSystem windows;
  platform::fake::FakeTrayHost trays;
  platform::fake::FakeShell shell;

  app::StartupOptions options;
  options.make_context = [] {
    app::ShellContext context;
    context.window_icon = platform::RgbaImage::owning(1, 1, {0, 0, 0, 0});
    context.tray_image = platform::RgbaImage::owning(1, 1, {0, 0, 0, 0});
    context.gate = [](const runtime::CommandCall&) -> std::expected<void, std::string> {
      return {};
    };
    return context;
  };
  auto credentials = std::make_shared<platform::FakeCredentialStore>();
  options.make_commands = [credentials](app::QuitHooks quit) {
    runtime::CommandTable table;
    for (auto& [name, handler] : app::page_commands(credentials, std::move(quit)))
      table.emplace(name, std::move(handler));
    return table;
  };
  // Every service as the program composes it, over the fakes.
  compose::add_services(options,
                        {.loop = loop,
                         .windows = windows,
                         .shell = shell,
                         .credentials = credentials,
                         .notifier = std::make_shared<platform::fake::FakeNotifier>(),
                         .guard = std::make_shared<platform::fake::FakeInstanceGuard>(),
                         .registrar = std::make_shared<platform::fake::FakeSchemeRegistrar>(),
                         .http = nullptr,
                         .programs = {},
                         .user_folders = {},
                         .args = {},
                         .exe_dir = "",
                         .login_start = nullptr});
  // Set-up failures of the fakes do not matter here: the tables are in place before set-up.
  options.report = [](std::string_view) {};

  app::Application application({loop, windows, trays, shell, [](int) {}}, std::move(options));
  application.run();
  if (!application.bridge()) {
    std::cerr << "the bridge was not built\n";
    return 1;
  }

  nlohmann::ordered_json out;
  out["version"] = ombrel::version::kText;
  out["granted"] = nlohmann::json::array();
  for (const auto& [key, entries] : config::make_permission_data().grants)
    out["granted"].push_back(key);
  out["commands"] = nlohmann::ordered_json::object();
  for (const auto& [key, args] : application.bridge()->command_list()) {
    if (!args) {
      out["commands"][key] = nullptr;
      continue;
    }
    auto& list = out["commands"][key] = nlohmann::ordered_json::array();
    for (std::string_view name : *args) list.push_back(std::string(name));
  }
  std::cout << out.dump(2) << "\n";
  return 0;
}
