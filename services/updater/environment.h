// What the update request is filled in with: the URL template variables and the platform keys
// a manifest is searched for.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"
#include "config/package_kind.h"

namespace ombrel::services::updater {

// The program's package kind, as the update request and the install speak of it.
using config::BundleKind;
using config::installer_kind_name;

// The version with control characters, '+' and non-ASCII bytes percent-encoded.
std::string encode_version(std::string_view version);

struct TemplateValues {
  std::string current_version;  // not yet encoded
  std::string target;
  std::string arch;
  std::optional<BundleKind> bundle;
};

// The endpoint written out, its encoded and then plain template variables replaced, parsed
// again. Fails with the URL reader's error.
std::expected<base::Url, std::string> fill_endpoint(const base::Url& endpoint,
                                                    const TemplateValues& values);

// Keys tried in "platforms" without a target: os-arch-kind (when there is a kind), os-arch.
std::vector<std::string> platform_key_candidates(std::string_view os, std::string_view arch,
                                                 std::optional<BundleKind> bundle);

// The systems and architectures the program is built for, as the update request names them.
inline constexpr char kOsWindows[] = "windows";
inline constexpr char kOsLinux[] = "linux";
inline constexpr char kArchX86_64[] = "x86_64";
inline constexpr char kArchAarch64[] = "aarch64";
inline constexpr char kArchX86[] = "x86";
inline constexpr char kArchArm[] = "arm";
inline constexpr std::string_view kOsNames[] = {kOsWindows, kOsLinux};
inline constexpr std::string_view kArchNames[] = {kArchX86_64, kArchAarch64, kArchX86, kArchArm};

// The installer kinds a program for `os` is packaged as (its packaging marker's kinds).
std::span<const BundleKind> bundle_kinds_on(std::string_view os);

// Every key platform_key_candidates gives for a known system, architecture and kind (or no
// kind): the keys a manifest entry can be found by without a target.
std::vector<std::string> known_platform_keys();

}  // namespace ombrel::services::updater
