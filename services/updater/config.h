// The update service's settings, read once at set-up from the application's service map.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/url.h"

namespace ombrel::services::updater {

enum class InstallMode { BasicUi, Quiet, Passive };

struct InstallerSettings {
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;
};

struct UpdaterConfig {
  std::vector<base::Url> endpoints;  // templates, tried in order
  std::string pubkey;                // base64 of a minisign public key file
  std::optional<InstallerSettings> windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
};

inline constexpr char kInsecureEndpoint[] =
    "The configured updater endpoint must use a secure protocol like `https`.";

// Reads the "updater" settings (absent: nothing given). Each key also takes its kebab-case
// spelling; unknown keys are ignored. Fails on a missing "pubkey", an endpoint that is not a
// URL, or a non-https endpoint unless the insecure-transport switch is on.
std::expected<UpdaterConfig, std::string> read_updater_config(
    const std::optional<nlohmann::json>& settings);

}  // namespace ombrel::services::updater
