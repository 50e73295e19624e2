/*
 * Turns the updater's JSON settings into an UpdaterConfig and stops at the first problem with its
 * text as the error. Lookups go through `field`, which tells an absent key from a present one; the
 * callers then decide what an explicit null means. The switches are read before the endpoints,
 * because the check of each endpoint's scheme depends on one of them.
 */
#include "services/updater/config.h"

#include "runtime/args.h"

namespace ombrel::services::updater {

namespace {

using Json = nlohmann::json;
using Fail = std::unexpected<std::string>;

// The value under `key` or its kebab-case spelling; both at once is a duplicate.
std::expected<const Json*, std::string> field(const Json& object, const char* key,
                                              const char* kebab) {
  // Stays null when neither spelling is present. An explicit JSON null gives a non-null pointer,
  // so callers test for both. The pointer refers into `object` and is valid only as long as that
  // is.
  const Json* found = nullptr;
  if (auto it = object.find(key); it != object.end()) found = &*it;
  if (kebab != nullptr) {
    if (auto it = object.find(kebab); it != object.end()) {
      if (found != nullptr) return Fail(std::string("duplicate field `") + key + "`");
      found = &*it;
    }
  }
  return found;
}

std::expected<bool, std::string> flag(const Json& object, const char* key, const char* kebab) {
  auto value = field(object, key, kebab);
  if (!value) return Fail(value.error());
  // Absent and null both mean off; text such as "true" is an error and is not converted.
  if (*value == nullptr || (*value)->is_null()) return false;
  if (!(*value)->is_boolean()) return Fail(runtime::type_mismatch_text(**value, "a boolean"));
  return (*value)->get<bool>();
}

std::expected<InstallerSettings, std::string> installer_settings(const Json& value) {
  if (!value.is_object()) return Fail(runtime::type_mismatch_text(value, "struct WindowsConfig"));
  InstallerSettings settings;
  auto mode = field(value, "installMode", "install-mode");
  if (!mode) return Fail(mode.error());
  // An absent or null mode keeps the default, Passive. The names are compared exactly, so "Quiet"
  // is refused.
  if (*mode != nullptr && !(*mode)->is_null()) {
    if (!(*mode)->is_string()) return Fail(runtime::type_mismatch_text(**mode, "a string"));
    const auto& text = (*mode)->get_ref<const std::string&>();
    if (text == "basicUi") {
      settings.install_mode = InstallMode::BasicUi;
    } else if (text == "quiet") {
      settings.install_mode = InstallMode::Quiet;
    } else if (text == "passive") {
      settings.install_mode = InstallMode::Passive;
    } else {
      return Fail("unknown variant `" + text + "`, expected one of `basicUi`, `quiet`, `passive`");
    }
  }
  auto args = field(value, "installerArgs", "installer-args");
  if (!args) return Fail(args.error());
  if (*args != nullptr && !(*args)->is_null()) {
    if (!(*args)->is_array()) return Fail(runtime::type_mismatch_text(**args, "a sequence"));
    // One element that is not a string fails the whole read, so a partly filled list is not
    // returned.
    for (const auto& arg : **args) {
      if (!arg.is_string()) return Fail(runtime::type_mismatch_text(arg, "a string"));
      settings.installer_args.push_back(arg.get<std::string>());
    }
  }
  return settings;
}

}  // namespace

std::expected<UpdaterConfig, std::string> read_updater_config(const std::optional<Json>& settings) {
  // With no settings at all, the first thing missing is the one required key, so the error is the
  // same as for an empty object.
  if (!settings || settings->is_null()) return Fail("missing field `pubkey`");
  const Json& object = *settings;
  if (!object.is_object()) return Fail(runtime::type_mismatch_text(object, "struct UpdaterConfig"));
  UpdaterConfig config;

  struct Flag {
    const char* key;
    const char* kebab;
    bool UpdaterConfig::*member;
  };
  // Each row ties both spellings of a switch to the member it sets; a new switch needs a row here
  // as well as a field in UpdaterConfig.
  const Flag flags[] = {
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &UpdaterConfig::dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
       &UpdaterConfig::dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &UpdaterConfig::dangerous_accept_invalid_hostnames},
      {"requireSignedVersion", "require-signed-version", &UpdaterConfig::require_signed_version},
      {"allowDowngrades", "allow-downgrades", &UpdaterConfig::allow_downgrades},
  };
  for (const auto& f : flags) {
    auto value = flag(object, f.key, f.kebab);
    if (!value) return Fail(value.error());
    config.*f.member = *value;
  }

  // Without a kebab spelling `field` cannot report a duplicate, so the result is dereferenced
  // unchecked here and for "windows" and "endpoints" below.
  auto pubkey = field(object, "pubkey", nullptr);
  // Only absence counts as missing; an explicit null reaches the next test and fails as a type
  // mismatch.
  if (*pubkey == nullptr) return Fail("missing field `pubkey`");
  if (!(*pubkey)->is_string()) return Fail(runtime::type_mismatch_text(**pubkey, "a string"));
  config.pubkey = (*pubkey)->get<std::string>();

  auto windows = field(object, "windows", nullptr);
  if (*windows != nullptr && !(*windows)->is_null()) {
    auto read = installer_settings(**windows);
    if (!read) return Fail(read.error());
    config.windows = std::move(*read);
  }

  auto endpoints = field(object, "endpoints", nullptr);
  if (*endpoints != nullptr && !(*endpoints)->is_null()) {
    if (!(*endpoints)->is_array())
      return Fail(runtime::type_mismatch_text(**endpoints, "a sequence"));
    for (const auto& text : **endpoints) {
      if (!text.is_string()) return Fail(runtime::type_mismatch_text(text, "a string"));
      auto url = base::parse_url(text.get_ref<const std::string&>());
      if (!url) return Fail(url.error());
      if (url->scheme != "https" && !config.dangerous_insecure_transport_protocol) {
        return Fail(kInsecureEndpoint);
      }
      config.endpoints.push_back(std::move(*url));
    }
  }
  return config;
}

}  // namespace ombrel::services::updater
