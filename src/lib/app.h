// Start-up, run loop and exit of the shell: the composition root, portable over the seam.
#pragma once

#include <array>
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/image.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "runtime/bridge.h"
#include "src/lib/core_commands.h"
#include "src/lib/main_window.h"
#include "src/lib/session_commands.h"
#include "src/lib/tray.h"

namespace ombrel::app {

inline constexpr char kThreadFailure[] = "unable to create thread with 8MiB stack";
inline constexpr char kBuildFailure[] = "error while running Ombrel desktop";
inline constexpr char kSetupFailure[] = "Failed to setup app: ";
inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
// How long the exit waits for worker tasks to end.
inline constexpr std::chrono::milliseconds kWorkerGrace{1500};
inline constexpr char kIpcScheme[] = "ipc";
inline constexpr char kAssetScheme[] = "canopy";

// The services, in registration order. A service joins by adding its factory to
// `service_factories()`; ids without one are skipped.
inline constexpr std::array<std::string_view, 6> kServiceOrder = {
    "single-instance", "deep-link", "notification", "updater", "window-state", "opener"};

class Application;

struct Service {
  runtime::CommandTable commands;         // reached as "plugin:<id>|<command>"
  std::vector<std::string> page_scripts;  // run after the bundle, in service order
  // Set-up while the application is built; an error stops the start.
  std::function<std::expected<void, std::string>(Application&)> setup;
  // A window was created and is ready (main thread).
  std::function<void(Application&, platform::Window&)> window_created;
  // The exit clean-up, once, for services whose set-up ran (main thread).
  std::function<void(Application&)> exit;
};
using ServiceFactory = std::function<Service()>;
const std::map<std::string, ServiceFactory, std::less<>>& service_factories();

// What start-up takes from the application context.
struct ShellContext {
  platform::RgbaImage window_icon;
  platform::RgbaImage tray_image;
  runtime::GateCheck gate;
  platform::SchemeHandler assets;     // the asset origin's handler
  std::shared_ptr<const void> owner;  // keeps alive what the members above refer to
};

// The operating system as the shell sees it.
struct Desktop {
  platform::EventLoop& loop;
  platform::WindowSystem& windows;
  platform::TrayHost& trays;
  platform::Shell& shell;
  // Ends the process now with `code` (an exit request that could not be delivered, fatal
  // stops). The default prints nothing and calls std::_Exit.
  std::function<void(int code)> end_process;
};

struct StartupOptions {
  // Built on the 8 MiB thread.
  std::function<ShellContext()> make_context;
  // The application's page commands; `quit` is how app_quit ends the program.
  std::function<runtime::CommandTable(QuitHooks quit)> make_commands;
  // Further process-wide web settings (test builds: trusted certificate, echo scheme).
  platform::WebContextOptions web_context;
  // Services by id; defaults to service_factories().
  std::optional<std::map<std::string, ServiceFactory, std::less<>>> services;
  // Where fatal messages go; defaults to standard error.
  std::function<void(std::string_view)> report;
  // Test builds only: handed this run's invocation key, so that an end-to-end test can play a
  // foreign frame that holds it.
  std::function<void(std::string_view key)> reveal_key;
  // The user's standard folders, for the page's resolve_directory.
  FolderLookup user_folders;
  // Test builds only: answers the camera, microphone and location prompts in place of the user.
  platform::PermissionPrompt answer_permission_prompts;
  // What `bundle_type` answers: the packaged kind ("nsis", "msi", ...) or "unknown".
  std::string bundle_type = "unknown";
};

class Application {
 public:
  Application(Desktop desktop, StartupOptions options);
  ~Application();

  // Builds and runs; returns the exit code. Fatal stops report their message and end the
  // process through Desktop::end_process with status 1.
  int run();

  // Exit with code 0; if the loop cannot take the request, cleans up and ends at once.
  void quit();
  void second_start(const std::vector<std::string>& args, const std::string& cwd);
  // Runs the exit clean-up and ends the process with `code` now (a second instance after its
  // handoff).
  void end_now(int code);
  // The clean-up of a normal exit, alone: an installer is about to replace the program.
  void exit_clean_up() { clean_up(); }

  Desktop& desktop() { return desktop_; }
  runtime::Bridge* bridge() { return bridge_.get(); }

 private:
  std::expected<void, std::string> build();
  std::expected<void, std::string> setup();
  void clean_up();
  void fatal(const std::string& message);

  Desktop desktop_;
  StartupOptions options_;
  std::string key_;
  MainPageScripts scripts_;
  std::vector<std::pair<std::string, Service>> services_;
  std::size_t services_set_up_ = 0;
  bool cleaned_up_ = false;
  runtime::CommandTable commands_;
  ShellContext context_;
  std::unique_ptr<runtime::Bridge> bridge_;
  std::vector<std::unique_ptr<platform::TrayIcon>> trays_;
};

}  // namespace ombrel::app
