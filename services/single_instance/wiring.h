// The three services that deal with starts and windows, wired to each other and to the
// platform: a handoff feeds the deep-link receiver before the second-start reaction.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/instance_guard.h"
#include "platform/scheme_registrar.h"
#include "platform/window.h"
#include "src/lib/app.h"

namespace ombrel::services {

struct StartServicesDeps {
  std::shared_ptr<platform::InstanceGuard> guard;
  std::shared_ptr<platform::SchemeRegistrar> registrar;
  platform::WindowSystem& windows;
};

// Adds "single-instance", "deep-link" and "window-state" with their production settings.
void add_start_services(std::map<std::string, app::ServiceFactory, std::less<>>& services,
                        StartServicesDeps deps);

}  // namespace ombrel::services
