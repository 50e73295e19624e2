// The composition of the program: which services it has, in what order, with what settings,
// and the start-up options both entry points hand to the application.
#pragma once

#include <array>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/badge.h"
#include "platform/credential_store.h"
#include "platform/event_loop.h"
#include "platform/http.h"
#include "platform/instance_guard.h"
#include "platform/login_start.h"
#include "platform/notifier.h"
#include "platform/programs.h"
#include "platform/scheme_registrar.h"
#include "platform/shell.h"
#include "platform/window.h"
#include "src/lib/app.h"

namespace ombrel::compose {

// The services, in the order their set-up, window and exit hooks run.
inline constexpr std::array<std::string_view, 8> kServiceOrder = {
    "single-instance", "deep-link", "notification", "updater",
    "window-state",    "opener",    "login-start",  "attention"};

// This system's backends, made by the entry point.
struct Backends {
  platform::EventLoop& loop;
  platform::WindowSystem& windows;
  platform::Shell& shell;
  std::shared_ptr<platform::CredentialStore> credentials;
  std::shared_ptr<platform::Notifier> notifier;
  std::shared_ptr<platform::InstanceGuard> guard;
  std::shared_ptr<platform::SchemeRegistrar> registrar;
  std::shared_ptr<platform::HttpClient> http;
  // The installer's launch, the package tool and the relaunch of the installed program.
  platform::Programs programs;
  app::FolderLookup user_folders;
  std::vector<std::string> args;  // the process's, its own path first
  std::string exe_dir;            // the folder of the program's file
  // The record that starts the program at login (the Run value, the autostart entry).
  std::shared_ptr<platform::LoginStart> login_start;
  // The unread count outside the window; none: set_badge_count answers that there is none.
  std::shared_ptr<platform::BadgeDisplay> badge = nullptr;
};

// The process's arguments as the updater relaunches the program with them: without a login
// start's mark, since the user who asked for the install wants the window back.
std::vector<std::string> update_arguments(std::vector<std::string> args);

// Every service, in kServiceOrder, with this program's settings.
void add_services(app::StartupOptions& options, const Backends& backends);

// The waits the end-to-end tests shorten. Test builds read them from the environment:
// OMBREL_TEST_SESSION_CALL_MS, one store call's limit in ms (100 to 25000), and
// OMBREL_TEST_RETRY_DIVISOR, which divides the offline retries' times (1 to 100). Other builds,
// and a value that is not a whole number in range, keep the program's own.
app::SessionLaneLimits session_lane_limits();
app::RetryTimes offline_retry_times();

// The program's start-up options: the page commands, the services, the user's folders, the
// packaged kind, and in test builds the hooks the tests drive the program through.
app::StartupOptions startup_options(const Backends& backends);

}  // namespace ombrel::compose
