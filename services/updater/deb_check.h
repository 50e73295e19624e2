// What the root-side install helper takes on standard input, and every decision it makes
// before the package tool sees a byte: the framing and its bounds, the signature against the
// key built into the helper, and the versions (signed, announced, the package's own, the
// installed one). The program writes the framing; the helper reads and checks it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/semver.h"

namespace ombrel::services::updater {

// The framing, in this order, with nothing after it:
//   kUpdateFrameMagic (16 bytes)
//   the signature's length, 4 bytes big-endian, 1 to kMaxFrameSignature
//   the signature as the manifest carries it (base64 of the minisign signature file)
//   the package's length, 8 bytes big-endian, 1 to the update ceiling
//   the package's bytes
inline constexpr std::string_view kUpdateFrameMagic = "ombrel-update/1\n";
inline constexpr std::size_t kMaxFrameSignature = 16 * 1024;

// The helper's exit statuses besides the package tool's own (passed through). pkexec keeps
// 126 and 127 for itself; the helper's never collide with them or with each other.
enum class HelperStatus : int {
  Installed = 0,
  Usage = 64,            // arguments other than [--allow-downgrades] VERSION
  BadInput = 65,         // the framing is malformed or ends early
  TooLarge = 66,         // a length beyond its bound
  BadSignature = 67,     // the signature does not hold for the package with the built-in key
  VersionMismatch = 68,  // signed version, package name or the package's own version differ
  NotNewer = 69,         // not newer than the installed version, downgrades not allowed
  Failed = 70,           // the helper's own failure (folder, file, tools)
  ToolFailed = 71,       // the package tool ended by a signal, or with a status of ours
};

struct Refusal {
  HelperStatus status;
  std::string text;
};

struct UpdateFrame {
  std::string signature;
  std::vector<std::uint8_t> package;
};

// The bytes before the package.
std::vector<std::uint8_t> update_frame_head(std::string_view signature, std::uint64_t package_size);

// Reads into `buffer`: the count read, 0 at the end of the input, negative on an error.
using FrameReader = std::function<std::ptrdiff_t(std::span<std::uint8_t> buffer)>;

// Reads one framing to the end of the input. The package grows as its bytes arrive, so a
// declared length the input does not keep costs no memory.
std::expected<UpdateFrame, Refusal> read_update_frame(const FrameReader& read,
                                                      std::uint64_t max_package);

// The same over bytes in memory.
std::expected<UpdateFrame, Refusal> parse_update_frame(std::span<const std::uint8_t> input,
                                                       std::uint64_t max_package);

// The helper's arguments: [--allow-downgrades] VERSION, VERSION a semantic version.
struct HelperRequest {
  base::SemVer version;
  bool allow_downgrades = false;
};
std::expected<HelperRequest, Refusal> parse_helper_arguments(const std::vector<std::string>& args);

// The signature over the package with `pubkey_base64`, and its signed version, which has to
// be there and equal `expected`.
std::expected<void, Refusal> check_signed_package(const UpdateFrame& frame,
                                                  std::string_view pubkey_base64,
                                                  const base::SemVer& expected);

// The release against what is installed: newer, or only different when downgrades are
// allowed.
std::expected<void, Refusal> check_newer(const base::SemVer& release, const base::SemVer& installed,
                                         bool allow_downgrades);

// The package's control fields as `dpkg-deb --field FILE Package Version` prints them: the
// package has to be `package_name` and its version the expected one's text.
std::expected<void, Refusal> check_control_fields(std::string_view fields,
                                                  std::string_view package_name,
                                                  const base::SemVer& expected);

}  // namespace ombrel::services::updater
