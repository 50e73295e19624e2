// Start-up, run loop and exit of the shell, portable over the seam; the host of the services.
#pragma once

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
#include "platform/network_watch.h"
#include "platform/shell.h"
#include "platform/tray.h"
#include "platform/window.h"
#include "runtime/bridge.h"
#include "runtime/service.h"
#include "src/lib/core_commands.h"
#include "src/lib/main_window.h"
#include "src/lib/offline.h"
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

// What start-up takes from the application context.
struct ShellContext {
  platform::RgbaImage window_icon;
  platform::RgbaImage tray_image;
  runtime::GateCheck gate;
  platform::SchemeHandler assets;  // the asset origin's handler
  // The offline page as the asset origin serves it to the main window.
  std::function<platform::SchemeResponse()> offline_page;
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
  // Where the system says the network came back; absent: retries keep their own times.
  platform::NetworkWatchFactory watch_network = {};
};

struct StartupOptions {
  // Built on the 8 MiB thread.
  std::function<ShellContext()> make_context;
  // The application's page commands; `quit` is how app_quit ends the program.
  std::function<runtime::CommandTable(QuitHooks quit)> make_commands;
  // Run once by the exit clean-up, after the services' exit hooks (the commands' own ending:
  // a store call waiting on a prompt is cancelled).
  std::function<void()> end_commands;
  // Further process-wide web settings (test builds: trusted certificate, echo scheme).
  platform::WebContextOptions web_context;
  // Services by id, and the order their hooks run in (the composition's); an id without a
  // factory is skipped.
  std::map<std::string, runtime::ServiceFactory, std::less<>> services;
  std::vector<std::string> service_order;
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
  // The offline page's retry times (test builds may shorten them) and, in test builds, word of
  // each failed load of the main window, with the step its retry waits.
  RetryTimes offline_retries;
  std::function<void(platform::LoadFailure why, std::optional<std::size_t> step)> offline_failed;
  // A start the system made at login: the main window is made and loads, but stays hidden
  // until the tray, a second start or a notification shows it.
  bool start_hidden = false;
};

class Application : public runtime::ServiceHost {
 public:
  Application(Desktop desktop, StartupOptions options);
  ~Application() override;

  // Builds and runs; returns the exit code. Fatal stops report their message and end the
  // process through Desktop::end_process with status 1.
  int run();

  // Exit with code 0; if the loop cannot take the request, cleans up and ends at once.
  void quit();

  // What the services reach (runtime::ServiceHost).
  void emit(std::string_view event, const runtime::Json& payload) override;
  std::shared_ptr<runtime::ResourceTable> resources(std::string_view webview_label) const override;
  std::expected<runtime::Channel, std::string> channel(
      const runtime::CommandCall& call, std::string_view channel_text) const override;
  void prime_page(const runtime::CommandCall& call) const override;
  platform::EventLoop& loop() override { return desktop_.loop; }
  platform::WindowSystem& windows() override { return desktop_.windows; }
  void second_start_arrived(const runtime::SecondStart& start) override;
  void exit_clean_up() override { clean_up(); }
  void end_now(int code) override;
  void end_process(int code) override { desktop_.end_process(code); }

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
  std::vector<std::pair<std::string, runtime::Service>> services_;
  std::size_t services_set_up_ = 0;
  bool cleaned_up_ = false;
  runtime::CommandTable commands_;
  ShellContext context_;
  std::unique_ptr<runtime::Bridge> bridge_;
  std::vector<std::unique_ptr<platform::TrayIcon>> trays_;
  std::shared_ptr<OfflineRecovery> offline_;
  std::unique_ptr<platform::NetworkWatch> network_;
};

}  // namespace ombrel::app
