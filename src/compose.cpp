#include "src/compose.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "config/app_config.h"
#include "config/package_kind.h"
#include "config/web_app.h"
#include "ombrel/build_settings.h"
#include "ombrel/version.h"
#include "platform/files.h"
#include "services/attention/attention.h"
#include "services/deep_link/deep_link.h"
#include "services/login_start/login_start.h"
#include "services/notification/notification.h"
#include "services/opener/opener.h"
#include "services/single_instance/single_instance.h"
#include "services/updater/updater.h"
#include "services/window_state/window_state.h"
#include "src/lib/context.h"
#include "src/lib/downloads.h"
#include "src/lib/session_commands.h"

namespace ombrel::compose {

namespace {

// A whole number from the environment within [low, high], in test builds only.
std::optional<unsigned long> test_number(const char* name, unsigned long low, unsigned long high) {
  if constexpr (!settings::kTestBuild) return std::nullopt;
  const char* text = std::getenv(name);
  if (!text) return std::nullopt;
  const std::string_view view(text);
  unsigned long value = 0;
  const auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
  if (ec != std::errc() || end != view.data() + view.size() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::string_view failure_name(platform::LoadFailure why) {
  switch (why) {
    case platform::LoadFailure::kRefused:
      return "refused";
    case platform::LoadFailure::kUnreachable:
      return "unreachable";
    case platform::LoadFailure::kNameNotResolved:
      return "name";
    case platform::LoadFailure::kTimedOut:
      return "timeout";
    case platform::LoadFailure::kTls:
      return "tls";
    case platform::LoadFailure::kCancelled:
      return "cancelled";
    case platform::LoadFailure::kOther:
      break;
  }
  return "other";
}

// The update service with this program's identity and the system's HTTP client.
runtime::Service make_updater(const Backends& backends) {
  services::updater::ServiceDeps deps;
  deps.settings = config::app_config().service_settings("updater");
  if constexpr (settings::kTestBuild) {
    // Test builds: a key the test signed its release with.
    const char* key = std::getenv("OMBREL_TEST_UPDATER_PUBKEY");
    if (key && deps.settings) (*deps.settings)["pubkey"] = key;
  }
  auto& env = deps.environment;
#ifdef _WIN32
  env.os = services::updater::kOsWindows;
  if (const char* root = std::getenv("SYSTEMROOT")) env.system_root = root;
#else
  env.os = services::updater::kOsLinux;
#endif
#if defined(__x86_64__)
  env.arch = services::updater::kArchX86_64;
#elif defined(__aarch64__)
  env.arch = services::updater::kArchAarch64;
#elif defined(__i386__)
  env.arch = services::updater::kArchX86;
#elif defined(__arm__)
  env.arch = services::updater::kArchArm;
#endif
  env.bundle = config::package_kind();
  env.app_name = config::kProductName;
  env.current_version = version::kText;
  env.args = update_arguments(backends.args);
  env.max_download_bytes = settings::kUpdateMaxBytes;
  std::error_code ec;
  env.temp_root = std::filesystem::temp_directory_path(ec);
  deps.http = backends.http;
  deps.programs = backends.programs;
  if constexpr (settings::kTestBuild) {
    // Test builds: the package tool and the relaunch go through a stand-in that records their
    // command lines (given as its arguments) and answers for them.
    if (const char* runner = std::getenv("OMBREL_TEST_PROGRAM_RUNNER")) {
      deps.programs = platform::through_runner(std::move(deps.programs), runner);
    }
  }
  return services::updater::make_service(std::move(deps));
}

// Test builds only: an `echo` scheme the benchmark compares the bridge with, and this run's
// invocation key written where the end-to-end test asks for it. (Unused in other builds, whose
// `if constexpr` drops the call.)
[[maybe_unused]] void add_test_hooks(app::StartupOptions& options) {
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
  // Each failed load of the main window as a line ("failed refused step 2", "failed tls"), so
  // that the offline test waits for the back-off rather than for fixed times.
  if (const char* log = std::getenv("OMBREL_TEST_LOAD_LOG")) {
    options.offline_failed = [log = std::string(log)](platform::LoadFailure why,
                                                      std::optional<std::size_t> step) {
      std::ofstream out(log, std::ios::app);
      out << "failed " << failure_name(why);
      if (step) out << " step " << *step;
      out << std::endl;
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

#ifndef _WIN32
// Test builds: the local test server's certificate, trusted for its hosts.
[[maybe_unused]] void trust_test_server(platform::WebContextOptions& web) {
  const char* path = std::getenv("OMBREL_TEST_CERT");
  if (!path) return;
  std::ifstream in(path);
  web.trusted_certificate_pem.assign(std::istreambuf_iterator<char>(in), {});
  web.trusted_hosts = {config::host_name(config::web_app_host()), settings::kChallengeHost};
  // Further hosts the test server stands in for, separated by spaces.
  if (const char* more = std::getenv("OMBREL_TEST_TRUSTED_HOSTS")) {
    std::istringstream hosts(more);
    for (std::string host; hosts >> host;) web.trusted_hosts.push_back(host);
  }
}

// WebKitGTK leaves saving a page's downloads to us: into the user's downloads folder (test
// builds: the folder the end-to-end test names).
void add_downloads(app::StartupOptions& options, const Backends& backends) {
  std::optional<std::string> folder;
  if constexpr (settings::kTestBuild) {
    if (const char* dir = std::getenv("OMBREL_TEST_DOWNLOAD_DIR")) folder = dir;
  }
  options.web_context.downloads = app::download_options(
      app::download_folder(backends.user_folders, std::move(folder)), backends.notifier,
      backends.loop, config::kIdentifier, settings::kDownloadMaxBytes);
}
#endif

}  // namespace

app::SessionLaneLimits session_lane_limits() {
  app::SessionLaneLimits limits;
  if (auto ms = test_number("OMBREL_TEST_SESSION_CALL_MS", 100, 25000)) {
    limits.call = std::chrono::milliseconds(*ms);
  }
  return limits;
}

app::RetryTimes offline_retry_times() {
  app::RetryTimes times;
  if (auto by = test_number("OMBREL_TEST_RETRY_DIVISOR", 1, 100)) {
    times = times.divided(static_cast<unsigned>(*by));
  }
  return times;
}

std::vector<std::string> update_arguments(std::vector<std::string> args) {
  if (args.size() > 1) {
    args.erase(std::remove(args.begin() + 1, args.end(),
                           std::string(services::login_start::kAtLoginArgument)),
               args.end());
  }
  return args;
}

void add_services(app::StartupOptions& options, const Backends& backends) {
  auto& table = options.services;
  const auto schemes =
      services::deep_link::configured_schemes(config::app_config().service_settings("deep-link"));
  // A click on a toast of ours comes back as a link of our scheme: it is the notification
  // service's, not a link for the page's router.
  const std::string link_scheme = schemes.empty() ? std::string() : schemes.front();
  table["single-instance"] = services::single_instance::single_instance_service(
      {.guard = backends.guard,
       .arguments = platform::process_arguments,
       .working_directory = platform::working_directory,
       .report = {},
       .activation_token = platform::start_activation_token});
  table["deep-link"] = services::deep_link::deep_link_service(
      {.schemes = schemes,
       .registrar = backends.registrar,
       .arguments = platform::process_arguments,
       .executable = platform::executable_path,
       .claimed = [link_scheme](const std::vector<std::string>& args) {
         return services::notification::click_link_id(args, link_scheme).has_value();
       }});
  services::notification::Settings notification{.notifier = backends.notifier,
                                                .loop = &backends.loop,
                                                .exe_dir = backends.exe_dir,
                                                .product_name = config::kProductName,
                                                .app_id = config::kIdentifier,
                                                .link_scheme = link_scheme};
#ifdef _WIN32
  // Only a Windows toast can start the program after it ended: its clicks are kept for that.
  notification.launch_files = {
      [] { return platform::app_config_dir(config::kIdentifier); },
      [](const std::filesystem::path& path) -> std::expected<std::string, std::string> {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::unexpected("no file");
        std::string text(64 * 1024, '\0');  // far more than the records take
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(in.gcount()));
        return text;
      },
      [](const std::filesystem::path& path, std::string_view content) {
        return platform::replace_file(path, content);
      }};
  notification.arguments = platform::process_arguments;
#endif
  table["notification"] = services::notification::factory(std::move(notification));
  table["updater"] = [backends] { return make_updater(backends); };
  table["window-state"] = services::window_state::window_state_service(
      std::make_shared<services::window_state::WindowStateStore>(
          services::window_state::default_files()),
      backends.windows);
  table["opener"] = services::opener::factory({.shell = &backends.shell, .loop = &backends.loop});
  table["login-start"] =
      services::login_start::factory({.store = backends.login_start, .loop = &backends.loop});
  table["attention"] = services::attention::factory(
      {.display = backends.badge, .windows = &backends.windows, .tray_tooltip = app::kTrayTooltip});
  options.service_order.assign(kServiceOrder.begin(), kServiceOrder.end());
}

app::StartupOptions startup_options(const Backends& backends) {
  app::StartupOptions options;
  options.make_context = app::make_shell_context;
  auto lane = app::session_lane(backends.loop, backends.credentials, session_lane_limits());
  options.make_commands = [credentials = backends.credentials, lane](app::QuitHooks quit) {
    runtime::CommandTable table;
    for (auto& [name, handler] : app::page_commands(credentials, std::move(quit), lane)) {
      table.emplace(name, std::move(handler));
    }
    return table;
  };
  options.end_commands = [lane] { lane->close(); };
  add_services(options, backends);
  options.offline_retries = offline_retry_times();
  options.user_folders = backends.user_folders;
  // The web developer's inspector, in test builds only (Windows: the WebView2 backend's own
  // setting, made from the same constant in main.cpp).
  options.web_context.inspector = settings::kTestBuild;
  // The system started us at login: the window waits in the tray until the user opens it.
  options.start_hidden = services::login_start::started_at_login(backends.args);
  if (auto kind = config::package_kind()) {
    options.bundle_type = config::installer_kind_name(*kind);
  }
  if constexpr (settings::kTestBuild) {
#ifndef _WIN32
    trust_test_server(options.web_context);
#endif
    add_test_hooks(options);
  }
#ifndef _WIN32
  add_downloads(options, backends);
#endif
  return options;
}

}  // namespace ombrel::compose
