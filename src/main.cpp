// Ombrel desktop's entry point. Linux: GTK + WebKitGTK, AppIndicator, libsecret, GIO.
// Windows: a windowed program (wWinMain) on Win32 + WebView2, Shell_NotifyIconW, Credential
// Manager.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/app_config.h"
#include "config/image_data.h"
#include "config/package_kind.h"
#include "ombrel/build_settings.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/instance_guard.h"
#include "platform/login_start.h"
#include "platform/process.h"
#include "platform/scheme_registrar.h"
#include "src/compose.h"
#include "src/lib/app.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/badge.h"
#include "platform/windows/credential_store.h"
#include "platform/windows/desktop.h"
#include "platform/windows/fatal_box.h"
#include "platform/windows/http_client.h"
#include "platform/windows/installer_launch.h"
#include "platform/windows/network_watch.h"
#include "platform/windows/notifier.h"
#include "platform/windows/shell.h"
#include "platform/windows/wide.h"
#else
#include "platform/linux/badge.h"
#include "platform/linux/desktop.h"
#include "platform/linux/http_client.h"
#include "platform/linux/network_watch.h"
#include "platform/linux/notifier.h"
#include "platform/linux/secret_store.h"
#endif

using namespace ombrel;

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

#if defined(OMBREL_TEST_HOOKS)
// Test builds: OMBREL_TEST_TOAST_LOG names a file that gets each clickable toast's launch link
// before the toast goes to the system (Wine has none), so that a test can start the program
// with it as the system does for a click.
class LoggedToasts : public platform::Notifier {
 public:
  LoggedToasts(std::shared_ptr<platform::Notifier> next, std::wstring log)
      : next_(std::move(next)), log_(std::move(log)) {}
  std::expected<void, std::string> show(const platform::Toast& toast,
                                        std::string_view sender_id) override {
    if (!toast.launch_link.empty()) {
      std::lock_guard lock(mutex_);
      if (FILE* f = _wfopen(log_.c_str(), L"ab")) {
        std::fprintf(f, "%s\n", toast.launch_link.c_str());
        std::fclose(f);
      }
    }
    return next_->show(toast, sender_id);
  }
  void set_activation_handler(platform::ToastActivated handler) override {
    next_->set_activation_handler(std::move(handler));
  }

 private:
  std::shared_ptr<platform::Notifier> next_;
  std::wstring log_;
  std::mutex mutex_;
};
#endif

std::shared_ptr<platform::Notifier> toast_notifier() {
  auto toasts = std::make_shared<platform::ToastNotifier>();
#if defined(OMBREL_TEST_HOOKS)
  if (const wchar_t* log = _wgetenv(L"OMBREL_TEST_TOAST_LOG")) {
    return std::make_shared<LoggedToasts>(std::move(toasts), log);
  }
#endif
  return toasts;
}

// Test builds: the overlays, tooltips and flashes are written to OMBREL_TEST_ATTENTION_LOG, one
// line each, since the task bar keeps what it was given to itself.
std::function<void(std::string_view)> attention_record() {
#if defined(OMBREL_TEST_HOOKS)
  if (const wchar_t* log = _wgetenv(L"OMBREL_TEST_ATTENTION_LOG")) {
    return [path = std::wstring(log)](std::string_view line) {
      HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return;
      const std::string text = std::string(line) + "\n";
      DWORD written = 0;
      WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
      CloseHandle(file);
    };
  }
#endif
  return {};
}

std::unique_ptr<platform::WebViewBackend> web_view_backend(platform::Win32EventLoop& loop) {
#if defined(OMBREL_SCRIPTED_PAGE)
  const wchar_t* log = _wgetenv(L"OMBREL_PAGE_LOG");
  return platform::make_scripted_webview_backend(loop, log ? log : L"ombrel-page.log");
#else
  platform::WebViewTimes times;
#if defined(OMBREL_TEST_HOOKS)
  // Test builds: OMBREL_TEST_QUICK_RECOVERY=1 gives the web view 3 s to be made and makes a
  // dead one again after 0.1, 0.2 and 0.3 s, so that a test sees the steps run out.
  if (const wchar_t* quick = _wgetenv(L"OMBREL_TEST_QUICK_RECOVERY");
      quick && std::wstring_view(quick) == L"1") {
    using std::chrono::milliseconds;
    times = {milliseconds(3000), {milliseconds(100), milliseconds(200), milliseconds(300)}};
  }
#endif
  return platform::make_webview2_backend(loop, settings::kTestBuild, times);
#endif
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  become_dpi_aware();
  // Without it the task bar still shows the program, on a button of its own.
  if (auto id = platform::set_process_app_id(config::kIdentifier); !id) {
    report("cannot set the application user model id: " + id.error());
  }
  auto loop = platform::Win32EventLoop::create();
  if (!loop) {
    report_fatal(std::string(app::kBuildFailure) + ": " + loop.error());
    return 1;
  }
  platform::Win32WindowSystem windows(**loop, web_view_backend(**loop));
  platform::Win32TrayHost trays;
  platform::WindowsShell shell;
  wchar_t exe[MAX_PATH];
  const DWORD exe_length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  app::StartupOptions options = compose::startup_options({
      .loop = **loop,
      .windows = windows,
      .shell = shell,
      .credentials = std::make_shared<platform::WindowsCredentialStore>(),
      .notifier = toast_notifier(),
      .guard = platform::make_instance_guard(config::kIdentifier),
      .registrar = platform::make_scheme_registrar(),
      // WinHTTP trusts the system's store.
      .http = std::make_shared<platform::WinHttpClient>(),
      // The installers themselves start the new version.
      .programs = {.launch_installer = platform::shell_execute_open,
                   .run_and_wait = {},
                   .start_detached = {},
                   .installed_program = {}},
      .user_folders = platform::user_folder,
      .args = platform::process_arguments(),
      .exe_dir = std::filesystem::path(std::wstring(exe, exe_length)).parent_path().string(),
      .login_start = platform::make_login_start(config::kIdentifier),
      .badge = std::make_shared<platform::TaskbarBadge>(windows, trays, attention_record()),
  });
  windows.set_attention_record(attention_record());
  options.report = report_fatal;

  app::Application application({**loop, windows, trays, shell, {}, platform::watch_network},
                               std::move(options));
  // The session ends (log-off, shut-down) or an installer asks us to make way: the exit
  // clean-up runs before the process is ended, as a quit from the tray would.
  windows.set_end_hook([&application] { application.end_now(0); });
  return application.run();
}

#else

// Where the Debian package puts the program and its desktop entry.
constexpr char kInstalledProgram[] = "/usr/bin/ombrel-desktop";
constexpr char kPackagedEntry[] = "/usr/share/applications/app.ombrel.desktop.desktop";

int main(int argc, char** argv) {
  auto loop = platform::GtkEventLoop::create(config::kIdentifier);
  if (!loop) {
    std::cerr << app::kBuildFailure << ": " << loop.error() << std::endl;
    return 1;
  }
  platform::GtkWindowSystem windows;
  platform::AppIndicatorTrayHost trays(config::kProductName);
  platform::GioShell shell;
  std::string ca_file;
  if constexpr (settings::kTestBuild) {
    // The local test server's certificate.
    if (const char* cert = std::getenv("OMBREL_TEST_CERT")) ca_file = cert;
  }
  const auto tray_image = config::RgbaImage::from(config::kTrayImageData);
  std::error_code ec;
  // The Debian package's desktop entry registers the scheme; an unpackaged program writes
  // its own under the user's folders when asked to.
  const bool from_deb = config::package_kind() == config::BundleKind::Deb;
  app::StartupOptions options = compose::startup_options({
      .loop = **loop,
      .windows = windows,
      .shell = shell,
      .credentials = std::make_shared<platform::SecretServiceStore>(),
      .notifier = std::make_shared<platform::DbusNotifier>(
          config::kProductName,
          platform::RgbaImage::constant(tray_image.width, tray_image.height, tray_image.rgba)),
      .guard = platform::make_instance_guard(config::kIdentifier),
      .registrar = from_deb ? platform::make_packaged_scheme_registrar(kPackagedEntry)
                            : platform::make_scheme_registrar(),
      .http = std::make_shared<platform::CurlHttpClient>(ca_file),
      .programs = {.launch_installer = {},
                   .run_and_wait = platform::run_and_wait,
                   .start_detached = platform::start_detached,
                   .installed_program = kInstalledProgram},
      .user_folders = platform::user_folder,
      .args = std::vector<std::string>(argv, argv + argc),
      .exe_dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path(),
      // Named after the package's desktop file id: app.ombrel.desktop.desktop.
      .login_start = platform::make_login_start(config::kIdentifier),
      // The entry the package installs, named by the identifier as the window's class is.
      .badge = std::make_shared<platform::LauncherBadge>(config::kIdentifier, trays),
  });

  app::Application application({**loop, windows, trays, shell, {}, platform::watch_network},
                               std::move(options));
  return application.run();
}

#endif
