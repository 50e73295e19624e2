#include "src/lib/context.h"

#include "config/context.h"
#include "config/gate.h"
#include "runtime/assets.h"
#include "src/lib/main_window.h"

namespace ombrel::app {

namespace {

// Members initialise in declaration order, and the gate is built from the context's permissions,
// so context must stay first.
struct Owned {
  config::AppContext context = config::build_app_context();
  config::CommandGate gate{context.permissions.grants, context.permissions.denies};
  runtime::AssetTable assets = runtime::build_embedded_assets();
  // The only window's origin, fixed by its first address.
  std::string window_origin = runtime::window_origin(start_address(), false);
};

platform::RgbaImage to_platform(const config::RgbaImage& image) {
  return platform::RgbaImage::constant(image.width, image.height, image.rgba);
}

}  // namespace

ShellContext make_shell_context() {
  auto owned = std::make_shared<const Owned>();
  ShellContext shell;
  shell.window_icon = to_platform(owned->context.default_window_icon);
  shell.tray_image = to_platform(owned->context.tray_image);
  shell.gate = runtime::make_gate_check(owned->gate);
  shell.assets = [owned](const platform::PageContext&, platform::SchemeRequest request,
                         platform::SchemeResponder respond) {
    respond(runtime::serve_asset(owned->assets, request.url, owned->window_origin,
                                 owned->context.config.security));
  };
  shell.offline_page = [owned] {
    return runtime::serve_asset(owned->assets, std::string(runtime::kAssetRequestPrefix) + "/",
                                owned->window_origin, owned->context.config.security);
  };
  shell.owner = owned;
  return shell;
}

}  // namespace ombrel::app
