// Ombrel desktop on Linux: GTK + WebKitGTK, AppIndicator, libsecret, GIO.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include "config/app_config.h"
#include "config/image_data.h"
#include "ombrel/build_settings.h"
#include "platform/folders.h"
#include "platform/linux/desktop.h"
#include "platform/linux/notifier.h"
#include "platform/linux/secret_store.h"
#include "services/notification/notification.h"
#include "services/opener/opener.h"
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

}  // namespace

int main() {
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

  const auto tray_image = config::RgbaImage::from(config::kTrayImageData);
  auto notifier = std::make_shared<platform::DbusNotifier>(
      config::kProductName,
      platform::RgbaImage{tray_image.width, tray_image.height, tray_image.rgba});
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::map<std::string, app::ServiceFactory, std::less<>> services;
  services["notification"] = services::notification::factory({.notifier = notifier,
                                                              .loop = loop->get(),
                                                              .exe_dir = exe.parent_path().string(),
                                                              .product_name = config::kProductName,
                                                              .app_id = config::kIdentifier});
  services["opener"] = services::opener::factory({.shell = &shell, .loop = loop->get()});
  options.services = std::move(services);
  options.user_folders = platform::user_folder;

  app::Application application({**loop, windows, trays, shell, {}}, std::move(options));
  return application.run();
}
