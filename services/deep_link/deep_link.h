// The deep-link receiver: recognises a link of the program's scheme among the arguments of a
// start (this process's or a second start's), keeps it and announces it to the page.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/scheme_registrar.h"
#include "runtime/bridge.h"
#include "runtime/service.h"

namespace ombrel::services::deep_link {

inline constexpr char kNewUrlEvent[] = "deep-link://new-url";

// The scheme names of the "deep-link" settings: {"desktop": group}, where a group is
// {"schemes": [...]} or a list of such objects. Anything else gives none.
std::vector<std::string> configured_schemes(const std::optional<nlohmann::json>& settings);

// Main thread only: the first start, a handed-over start and the page's question all come
// there, so the current links need no lock.
class DeepLinkReceiver {
 public:
  // Gets the JSON array of the current links; called on the thread that handled them.
  using Announce = std::function<void(const nlohmann::json& urls)>;

  explicit DeepLinkReceiver(std::vector<std::string> schemes);
  void set_announce(Announce announce);

  // Skips the program path; exactly one further argument that parses as a URL of a configured
  // scheme becomes the current link and is announced. True when one was.
  bool handle_arguments(const std::vector<std::string>& args);
  // The current links, or nothing before the first.
  std::optional<std::vector<std::string>> current() const;

 private:
  std::vector<std::string> schemes_;
  Announce announce_;
  std::optional<std::vector<std::string>> current_;
};

// Refuses anything but a URL scheme's syntax (a letter, then letters, digits, "+", "-", ".").
std::expected<void, std::string> check_scheme(std::string_view scheme);

// The text the system runs for a link: "\"<exe>\" \"%1\"" (registry), or the desktop entry's
// Exec value.
std::string registry_command(std::string_view exe_path);
std::string desktop_exec(std::string_view exe_path);
// Everything `form` writes for `scheme`.
platform::SchemeRegistration registration(std::string_view scheme, std::string_view exe_path,
                                          platform::SchemeRegistrar::Form form);

struct DeepLinkDeps {
  std::vector<std::string> schemes;  // the configured ones (configured_schemes)
  std::shared_ptr<platform::SchemeRegistrar> registrar;
  std::function<std::vector<std::string>()> arguments;                  // this process's
  std::function<std::expected<std::string, std::string>()> executable;  // its full path
  // True for a start's arguments that another service takes as its own (a click on one of our
  // notifications comes back as a link of our scheme): those are never announced.
  std::function<bool(const std::vector<std::string>& args)> claimed{};
};

// Each service keeps a receiver of its own: set-up hands it this process's arguments and the
// second-start hook those of each later start. Commands get_current, register, unregister,
// is_registered.
runtime::ServiceFactory deep_link_service(DeepLinkDeps deps);

}  // namespace ombrel::services::deep_link
