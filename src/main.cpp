// Ombrel desktop on Linux: GTK + WebKitGTK, AppIndicator, libsecret, GIO.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "ombrel/build_settings.h"
#include "platform/linux/desktop.h"
#include "platform/linux/http_client.h"
#include "platform/linux/secret_store.h"
#include "services/updater/updater.h"
#include "src/lib/app.h"
#include "src/lib/commands.h"
#include "src/lib/context.h"

namespace {

using namespace ombrel;

// Test builds only: the local test server's certificate, trusted for its hosts, and an
// `echo` scheme the benchmark compares the bridge with.
void add_test_settings(platform::WebContextOptions& web) {
  if (const char* path = std::getenv("OMBREL_TEST_CERT")) {
    std::ifstream in(path);
    web.trusted_certificate_pem.assign(std::istreambuf_iterator<char>(in), {});
    web.trusted_hosts = {settings::kWebAppHost, settings::kChallengeHost};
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

// The update service with this program's identity and the libcurl client.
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
  env.os = "linux";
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
  deps.http = std::make_shared<platform::CurlHttpClient>(ca_file);
  return services::updater::make_service(std::move(deps));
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

  app::StartupOptions options;
  options.make_context = app::make_shell_context;
  options.make_commands = [credentials](app::QuitHooks quit) {
    runtime::CommandTable table;
    for (auto& [name, handler] : app::page_commands(credentials, std::move(quit))) {
      table.emplace(name, std::move(handler));
    }
    return table;
  };
  if constexpr (settings::kTestBuild) {
    add_test_settings(options.web_context);
    if (const char* path = std::getenv("OMBREL_TEST_KEY_FILE")) {
      options.reveal_key = [path = std::string(path)](std::string_view key) {
        std::ofstream(path) << key;
      };
    }
  }
  const std::vector<std::string> args(argv, argv + argc);
  options.services = std::map<std::string, app::ServiceFactory, std::less<>>{
      {"updater", [args] { return make_updater(args); }},
  };

  app::Application application({**loop, windows, trays, shell, {}}, std::move(options));
  return application.run();
}
