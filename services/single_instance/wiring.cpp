/*
 * Creates one deep-link receiver from the configured schemes and shares it between two services:
 * the single-instance callback feeds it the arguments of a later start, and the deep-link service
 * is given the same object.
 */
#include "services/single_instance/wiring.h"

#include "config/app_config.h"
#include "platform/files.h"
#include "services/deep_link/deep_link.h"
#include "services/single_instance/single_instance.h"
#include "services/window_state/window_state.h"

namespace ombrel::services {

void add_start_services(std::map<std::string, app::ServiceFactory, std::less<>>& services,
                        StartServicesDeps deps) {
  auto receiver = std::make_shared<deep_link::DeepLinkReceiver>(
      deep_link::configured_schemes(config::app_config().service_settings("deep-link")));
  // The lambda holds its own share of the receiver, which therefore lives as long as the stored
  // factory. Assigning by key replaces a service already registered under the same name.
  services["single-instance"] = single_instance::single_instance_service(
      {deps.guard, platform::process_arguments, platform::working_directory,
       [receiver](app::Application& app, const std::vector<std::string>& args,
                  const std::string& cwd) {
         receiver->handle_arguments(args);
         app.second_start(args, cwd);
       }});
  services["deep-link"] = deep_link::deep_link_service(
      {receiver, deps.registrar, platform::process_arguments, platform::executable_path});
  services["window-state"] = window_state::window_state_service(
      std::make_shared<window_state::WindowStateStore>(window_state::default_files()),
      deps.windows);
}

}  // namespace ombrel::services
