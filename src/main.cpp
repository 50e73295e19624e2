// Ombrel desktop's entry point. Linux: GTK + WebKitGTK, AppIndicator, libsecret, GIO.
// Windows: a windowed program (wWinMain) on Win32 + WebView2, Shell_NotifyIconW, Credential
// Manager.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/image_data.h"
#include "ombrel/build_settings.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/instance_guard.h"
#include "platform/scheme_registrar.h"
#include "services/notification/notification.h"
#include "services/opener/opener.h"
#include "services/single_instance/wiring.h"
#include "services/updater/updater.h"
#include "src/lib/app.h"
#include "src/lib/context.h"
#include "src/lib/downloads.h"
#include "src/lib/session_commands.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/credential_store.h"
#include "platform/windows/desktop.h"
#include "platform/windows/fatal_box.h"
#include "platform/windows/http_client.h"
#include "platform/windows/installer_launch.h"
#include "platform/windows/notifier.h"
#include "platform/windows/shell.h"
#include "platform/windows/wide.h"
#else
#include "platform/linux/desktop.h"
#include "platform/linux/http_client.h"
#include "platform/linux/notifier.h"
#include "platform/linux/secret_store.h"
#endif

namespace {

using namespace ombrel;

// Single instance, deep links and window state, on this system's backends.
void add_start_services(app::StartupOptions& options, platform::WindowSystem& windows) {
  if (!options.services) options.services.emplace();
  services::add_start_services(*options.services,
                               {platform::make_instance_guard(config::kIdentifier),
                                platform::make_scheme_registrar(), windows});
}

// The update service with this program's identity and the system's HTTP client.
app::Service make_updater(std::vector<std::string> args) {
  services::updater::ServiceDeps deps;
  deps.settings = config::make_app_config().service_settings("updater");
  std::string ca_file;
  if constexpr (settings::kTestBuild) {
    // Test builds: the local server's certificate, and a key the test signed its release with.
    if (const char* cert = std::getenv("OMBREL_TEST_CERT")) ca_file = cert;
    const char* key = std::getenv("OMBREL_TEST_UPDATER_PUBKEY");
    if (key && deps.settings) (*deps.settings)["pubkey"] = key;
  }
  auto& env = deps.environment;
#ifdef _WIN32
  env.os = "windows";
  if (const char* root = std::getenv("SYSTEMROOT")) env.system_root = root;
  deps.launch_installer = platform::shell_execute_open;
#else
  env.os = "linux";
#endif
#if defined(__x86_64__)
  env.arch = "x86_64";
#elif defined(__aarch64__)
  env.arch = "aarch64";
#elif defined(__i386__)
  env.arch = "x86";
#elif defined(__arm__)
  env.arch = "arm";
#endif
  env.bundle = services::updater::bundle_kind_from_marker(services::updater::packaging_marker());
  env.app_name = config::kProductName;
  env.current_version = config::kVersionText;
  env.args = std::move(args);
  env.max_download_bytes = settings::kUpdateMaxBytes;
  std::error_code ec;
  env.temp_root = std::filesystem::temp_directory_path(ec);
#ifdef _WIN32
  (void)ca_file;  // WinHTTP trusts the system's store
  deps.http = std::make_shared<platform::WinHttpClient>();
#else
  deps.http = std::make_shared<platform::CurlHttpClient>(ca_file);
#endif
  return services::updater::make_service(std::move(deps));
}

app::StartupOptions startup_options(std::shared_ptr<platform::CredentialStore> credentials) {
  app::StartupOptions options;
  options.make_context = app::make_shell_context;
  options.make_commands = [credentials](app::QuitHooks quit) {
    runtime::CommandTable table;
    for (auto& [name, handler] : app::page_commands(credentials, std::move(quit))) {
      table.emplace(name, std::move(handler));
    }
    return table;
  };
  return options;
}

// The notification and opener services, over this system's notifier and shell.
void add_services(app::StartupOptions& options, std::shared_ptr<platform::Notifier> notifier,
                  platform::Shell& shell, platform::EventLoop& loop, std::string exe_dir) {
  if (!options.services) options.services.emplace();
  auto& services = *options.services;
  services["notification"] = services::notification::factory({.notifier = std::move(notifier),
                                                              .loop = &loop,
                                                              .exe_dir = std::move(exe_dir),
                                                              .product_name = config::kProductName,
                                                              .app_id = config::kIdentifier});
  services["opener"] = services::opener::factory({.shell = &shell, .loop = &loop});
  options.user_folders = platform::user_folder;
  if (auto kind =
          services::updater::bundle_kind_from_marker(services::updater::packaging_marker())) {
    options.bundle_type = services::updater::installer_kind_name(*kind);
  }
}

// Test builds only: an `echo` scheme the benchmark compares the bridge with, and this run's
// invocation key written where the end-to-end test asks for it.
void add_test_hooks(app::StartupOptions& options) {
  if (const char* path = std::getenv("OMBREL_TEST_KEY_FILE")) {
    options.reveal_key = [path = std::string(path)](std::string_view key) {
      std::ofstream(path) << key;
    };
  }
  platform::WebContextOptions& web = options.web_context;
  // Stand-in camera and microphone, and a fixed answer ("allow" or anything else for deny) to
  // every permission prompt, each question appended to a file for the test to read.
  web.mock_capture_devices = std::getenv("OMBREL_TEST_MOCK_CAPTURE") != nullptr;
  if (const char* answer = std::getenv("OMBREL_TEST_PERMISSION_ANSWER")) {
    const char* log = std::getenv("OMBREL_TEST_PERMISSION_LOG");
    options.answer_permission_prompts =
        [allow = std::string_view(answer) == "allow", log = std::string(log ? log : "")](
            const std::string& question, platform::PermissionAnswer give) {
          if (!log.empty()) std::ofstream(log, std::ios::app) << question << std::endl;
          give(allow);
        };
  }
  web.schemes["echo"] = [](const platform::PageContext&, platform::SchemeRequest request,
                           platform::SchemeResponder respond) {
    platform::SchemeResponse response;
    response.headers.set("Content-Type", "application/json");
    response.headers.set("Access-Control-Allow-Origin", "*");
    response.body = std::move(request.body);
    respond(std::move(response));
  };
}

}  // namespace

#ifdef _WIN32

namespace {

// A windowed program has no console of its own: the message goes to the standard error it
// was given (a redirection), else to the console of the program that started it, if any.
void report(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (err && err != INVALID_HANDLE_VALUE && GetFileType(err) != FILE_TYPE_UNKNOWN) {
    if (GetFileType(err) == FILE_TYPE_CHAR) {
      const std::wstring wide = platform::win::widen(text);
      if (WriteConsoleW(err, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
        return;
      }
    }
    WriteFile(err, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    return;
  }
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) return;
  HANDLE console =
      CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (console == INVALID_HANDLE_VALUE) return;
  const std::wstring wide = platform::win::widen(text);
  WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
  CloseHandle(console);
}

// Test builds: the message box is written to a file (OMBREL_TEST_FATAL_BOX) and answered by
// OMBREL_TEST_FATAL_ANSWER ("yes" or not), so that a test under Wine reads it without a user.
std::optional<platform::FatalBoxProbe> fatal_box_probe() {
#if defined(OMBREL_TEST_HOOKS)
  if (const wchar_t* log = _wgetenv(L"OMBREL_TEST_FATAL_BOX")) {
    const wchar_t* answer = _wgetenv(L"OMBREL_TEST_FATAL_ANSWER");
    return platform::FatalBoxProbe{log, answer && std::wstring_view(answer) == L"yes"};
  }
#endif
  return std::nullopt;
}

// A fatal stop: standard error where there is one, and a message box the user sees.
void report_fatal(std::string_view line) {
  report(line);
  platform::show_fatal_box(line, fatal_box_probe());
}

// Sharp on every monitor: per-monitor (v2) awareness, before the first window.
void become_dpi_aware() {
  using SetContext = BOOL(WINAPI*)(DPI_AWARENESS_CONTEXT);
  const auto set = reinterpret_cast<SetContext>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"user32.dll"), "SetProcessDpiAwarenessContext")));
  if (!set || !set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) SetProcessDPIAware();
}

std::unique_ptr<platform::WebViewBackend> web_view_backend(platform::Win32EventLoop& loop) {
#if defined(OMBREL_SCRIPTED_PAGE)
  const wchar_t* log = _wgetenv(L"OMBREL_PAGE_LOG");
  return platform::make_scripted_webview_backend(loop, log ? log : L"ombrel-page.log");
#else
  return platform::make_webview2_backend(loop, settings::kTestBuild);
#endif
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  become_dpi_aware();
  auto loop = platform::Win32EventLoop::create();
  if (!loop) {
    report_fatal(std::string(app::kBuildFailure) + ": " + loop.error());
    return 1;
  }
  platform::Win32WindowSystem windows(**loop, web_view_backend(**loop));
  platform::Win32TrayHost trays;
  platform::WindowsShell shell;
  auto credentials = std::make_shared<platform::WindowsCredentialStore>();

  app::StartupOptions options = startup_options(credentials);
  add_start_services(options, windows);
  options.report = report_fatal;
  if constexpr (settings::kTestBuild) add_test_hooks(options);
  wchar_t exe[MAX_PATH];
  const DWORD exe_length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  add_services(options, std::make_shared<platform::ToastNotifier>(), shell, **loop,
               std::filesystem::path(std::wstring(exe, exe_length)).parent_path().string());
  (*options.services)["updater"] = [args = platform::process_arguments()] {
    return make_updater(args);
  };

  app::Application application({**loop, windows, trays, shell, {}}, std::move(options));
  // The session ends (log-off, shut-down) or an installer asks us to make way: the exit
  // clean-up runs before the process is ended, as a quit from the tray would.
  windows.set_end_hook([&application] { application.end_now(0); });
  return application.run();
}

#else

namespace {

// WebKitGTK leaves saving a page's downloads to us: into the user's downloads folder (test
// builds: the folder the end-to-end test names).
void add_downloads(app::StartupOptions& options, std::shared_ptr<platform::Notifier> notifier,
                   platform::EventLoop& loop) {
  std::optional<std::string> folder;
  if constexpr (settings::kTestBuild) {
    if (const char* dir = std::getenv("OMBREL_TEST_DOWNLOAD_DIR")) folder = dir;
  }
  options.web_context.downloads = app::download_options(
      app::download_folder(platform::user_folder, std::move(folder)), std::move(notifier), loop,
      config::kIdentifier, settings::kDownloadMaxBytes);
}

}  // namespace

int main(int argc, char** argv) {
  auto loop = platform::GtkEventLoop::create();
  if (!loop) {
    std::cerr << app::kBuildFailure << ": " << loop.error() << std::endl;
    return 1;
  }
  platform::GtkWindowSystem windows;
  platform::AppIndicatorTrayHost trays;
  platform::GioShell shell;
  auto credentials = std::make_shared<platform::SecretServiceStore>();

  app::StartupOptions options = startup_options(credentials);
  if constexpr (settings::kTestBuild) {
    // The local test server's certificate, trusted for its hosts.
    if (const char* path = std::getenv("OMBREL_TEST_CERT")) {
      std::ifstream in(path);
      options.web_context.trusted_certificate_pem.assign(std::istreambuf_iterator<char>(in), {});
      options.web_context.trusted_hosts = {settings::kWebAppHost, settings::kChallengeHost};
      // Further hosts the test server stands in for, separated by spaces.
      if (const char* more = std::getenv("OMBREL_TEST_TRUSTED_HOSTS")) {
        std::istringstream hosts(more);
        for (std::string host; hosts >> host;) options.web_context.trusted_hosts.push_back(host);
      }
    }
    add_test_hooks(options);
  }
  const std::vector<std::string> args(argv, argv + argc);
  options.services = std::map<std::string, app::ServiceFactory, std::less<> >{
      {"updater", [args] { return make_updater(args); }},
  };
  add_start_services(options, windows);
  const auto tray_image = config::RgbaImage::from(config::kTrayImageData);
  std::error_code ec;
  auto notifier = std::make_shared<platform::DbusNotifier>(
      config::kProductName,
      platform::RgbaImage{tray_image.width, tray_image.height, tray_image.rgba});
  add_services(options, notifier, shell, **loop,
               std::filesystem::read_symlink("/proc/self/exe", ec).parent_path());
  add_downloads(options, notifier, **loop);

  app::Application application({**loop, windows, trays, shell, {}}, std::move(options));
  return application.run();
}

#endif
