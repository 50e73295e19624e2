/*
 * Builds and reads the framing around a signed package, then checks the package in separate steps.
 * A frame passes through the reader, which bounds each length before allocating for it, and then
 * through the signature check, which ties the bytes to the expected version. The argument,
 * installed-version and control-field checks stand alone, so the caller has to run each of them.
 * The functions share no state, and each failure comes back as a Refusal pairing an exit status
 * with a text.
 */
#include "services/updater/deb_check.h"

#include <algorithm>
#include <array>
#include <optional>

#include "services/updater/verify.h"

namespace ombrel::services::updater {

namespace {

using Fail = std::unexpected<Refusal>;

// Returns the unexpected wrapper itself, so one call serves functions with different expected
// value types.
Fail refuse(HelperStatus status, std::string text) {
  return Fail(Refusal{status, std::move(text)});
}

// Reads exactly buffer.size() bytes; false when the input ends or fails first.
bool read_exactly(const FrameReader& read, std::span<std::uint8_t> buffer) {
  // A reader may deliver fewer bytes than asked, so the loop goes on with the unfilled rest. A
  // count above the buffer's size is refused because subspan past the end is undefined. An empty
  // buffer succeeds without a read.
  while (!buffer.empty()) {
    const std::ptrdiff_t n = read(buffer);
    if (n <= 0 || static_cast<std::size_t>(n) > buffer.size()) return false;
    buffer = buffer.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// The first byte is the most significant: 00 00 01 02 gives 258. More than 8 bytes would push the
// leading ones out of the value.
std::uint64_t big_endian(std::span<const std::uint8_t> bytes) {
  std::uint64_t value = 0;
  for (std::uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

// The inverse of big_endian: 258 in 4 bytes becomes 00 00 01 02. Bits above the given width are
// dropped without notice, so the value has to fit.
void put_big_endian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

constexpr char kEndedEarly[] = "the package's framing ended early";

}  // namespace

// For a 100-byte signature the head is 16 + 4 + 100 + 8 = 128 bytes. Sizes are written unchecked
// here; the limits are enforced by the reader.
std::vector<std::uint8_t> update_frame_head(std::string_view signature,
                                            std::uint64_t package_size) {
  std::vector<std::uint8_t> head(kUpdateFrameMagic.begin(), kUpdateFrameMagic.end());
  put_big_endian(head, signature.size(), 4);
  head.insert(head.end(), signature.begin(), signature.end());
  put_big_endian(head, package_size, 8);
  return head;
}

std::expected<UpdateFrame, Refusal> read_update_frame(const FrameReader& read,
                                                      std::uint64_t max_package) {
  std::array<std::uint8_t, kUpdateFrameMagic.size()> magic{};
  if (!read_exactly(read, magic)) return refuse(HelperStatus::BadInput, kEndedEarly);
  if (!std::equal(magic.begin(), magic.end(), kUpdateFrameMagic.begin())) {
    return refuse(HelperStatus::BadInput, "the input is not a package framing");
  }
  std::array<std::uint8_t, 4> signature_size{};
  if (!read_exactly(read, signature_size)) return refuse(HelperStatus::BadInput, kEndedEarly);
  const std::uint64_t signature_length = big_endian(signature_size);
  if (signature_length == 0) return refuse(HelperStatus::BadInput, "the signature is empty");
  // Tested before the resize below, so a declared length cannot make the buffer larger than the
  // limit.
  if (signature_length > kMaxFrameSignature) {
    return refuse(HelperStatus::TooLarge,
                  "the signature is longer than " + std::to_string(kMaxFrameSignature) + " bytes");
  }
  UpdateFrame frame;
  frame.signature.resize(signature_length);
  if (!read_exactly(read, {reinterpret_cast<std::uint8_t*>(frame.signature.data()),
                           frame.signature.size()})) {
    return refuse(HelperStatus::BadInput, kEndedEarly);
  }
  std::array<std::uint8_t, 8> package_size{};
  if (!read_exactly(read, package_size)) return refuse(HelperStatus::BadInput, kEndedEarly);
  const std::uint64_t package_length = big_endian(package_size);
  if (package_length == 0) return refuse(HelperStatus::BadInput, "the package is empty");
  if (package_length > max_package) {
    return refuse(HelperStatus::TooLarge,
                  "the package is larger than " + std::to_string(max_package) + " bytes");
  }
  // Grown as the bytes come: at most one step ahead of what arrived.
  constexpr std::uint64_t kStep = 8u << 20;
  // A 20 MiB package is read in steps of 8, 8 and 4 MiB. If the input stops during the first step,
  // only that step was allocated, whatever length was declared.
  while (frame.package.size() < package_length) {
    const std::size_t have = frame.package.size();
    const std::size_t want = static_cast<std::size_t>(std::min(package_length - have, kStep));
    frame.package.resize(have + want);
    if (!read_exactly(read, std::span(frame.package).subspan(have, want))) {
      return refuse(HelperStatus::BadInput, kEndedEarly);
    }
  }
  // Only a clean end of input passes: a further byte gives 1 and a read error a negative count,
  // and both are refused. On a stream, the sender therefore has to close its end before this read
  // can report the end.
  std::uint8_t extra = 0;
  if (read({&extra, 1}) != 0) {
    return refuse(HelperStatus::BadInput, "the input goes on after the package");
  }
  return frame;
}

std::expected<UpdateFrame, Refusal> parse_update_frame(std::span<const std::uint8_t> input,
                                                       std::uint64_t max_package) {
  // The lambda shrinks the local span by what it copied, so successive reads continue where the
  // last stopped. Once the span is empty it returns 0, which the frame reader takes as the end of
  // input.
  return read_update_frame(
      [&input](std::span<std::uint8_t> buffer) -> std::ptrdiff_t {
        const std::size_t n = std::min(buffer.size(), input.size());
        std::copy_n(input.begin(), n, buffer.begin());
        input = input.subspan(n);
        return static_cast<std::ptrdiff_t>(n);
      },
      max_package);
}

std::expected<HelperRequest, Refusal> parse_helper_arguments(const std::vector<std::string>& args) {
  HelperRequest request;
  std::optional<std::string> version;
  for (const auto& arg : args) {
    // The flag counts once and only ahead of the version: "--allow-downgrades 1.2.0" passes, while
    // "1.2.0 --allow-downgrades" and a repeated flag fall through to the usage refusal. So do a
    // second version, an empty argument and other words starting with a dash.
    if (arg == "--allow-downgrades" && !request.allow_downgrades && !version) {
      request.allow_downgrades = true;
    } else if (!version && !arg.empty() && arg.front() != '-') {
      version = arg;
    } else {
      return refuse(HelperStatus::Usage, "usage: [--allow-downgrades] VERSION");
    }
  }
  if (!version) return refuse(HelperStatus::Usage, "usage: [--allow-downgrades] VERSION");
  auto parsed = base::parse_semver(*version);
  if (!parsed) return refuse(HelperStatus::Usage, "not a version: " + *version);
  request.version = std::move(*parsed);
  return request;
}

std::expected<void, Refusal> check_signed_package(const UpdateFrame& frame,
                                                  std::string_view pubkey_base64,
                                                  const base::SemVer& expected) {
  // Problems with the key are reported as Failed, since they lie with the helper; from the
  // signature text onwards they count as BadSignature.
  auto key_text = decode_minisign_text(pubkey_base64);
  if (!key_text) return refuse(HelperStatus::Failed, "the built-in key: " + key_text.error());
  auto key = parse_minisign_key(*key_text);
  if (!key) return refuse(HelperStatus::Failed, "the built-in key: " + key.error());
  auto signature_text = decode_minisign_text(frame.signature);
  if (!signature_text) return refuse(HelperStatus::BadSignature, signature_text.error());
  auto signature = parse_minisign_signature(*signature_text);
  if (!signature) return refuse(HelperStatus::BadSignature, signature.error());
  if (auto ok = verify_minisign(frame.package, *key, *signature); !ok) {
    return refuse(HelperStatus::BadSignature, ok.error());
  }
  // Only a signature that names its version binds the bytes to the release asked for.
  const auto named = signed_version(signature->trusted_comment);
  if (!named) {
    return refuse(HelperStatus::VersionMismatch, "the signature names no version");
  }
  const auto version = base::parse_semver(*named, true);
  if (!version || !(*version == expected)) {
    return refuse(HelperStatus::VersionMismatch,
                  "the signature is for version " + *named + ", not " + expected.to_string());
  }
  return {};
}

std::expected<void, Refusal> check_newer(const base::SemVer& release, const base::SemVer& installed,
                                         bool allow_downgrades) {
  // With 1.4.0 installed, 1.5.0 passes, 1.3.0 passes only with downgrades allowed, and 1.4.0 is
  // refused either way.
  const bool newer = base::total_order(release, installed) > 0;
  if (newer || (allow_downgrades && !(release == installed))) return {};
  return refuse(HelperStatus::NotNewer, "version " + release.to_string() +
                                            " is not newer than the installed " +
                                            installed.to_string());
}

std::expected<void, Refusal> check_control_fields(std::string_view fields,
                                                  std::string_view package_name,
                                                  const base::SemVer& expected) {
  std::optional<std::string_view> package, version;
  while (!fields.empty()) {
    const std::size_t end = fields.find('\n');
    const std::string_view line = fields.substr(0, end);
    // The last line may lack its newline. That case needs its own branch because npos + 1 wraps to
    // 0, which would remove nothing and loop forever.
    fields.remove_prefix(end == std::string_view::npos ? fields.size() : end + 1);
    auto take = [&line](std::string_view name, std::optional<std::string_view>& into) {
      // A field already set is not taken again, so a repeated field ends in the refusal below, as
      // do blank, continuation and unknown lines. The two fields may come in either order.
      if (!line.starts_with(name) || into) return false;
      into = line.substr(name.size());
      return true;
    };
    if (!take("Package: ", package) && !take("Version: ", version)) {
      return refuse(HelperStatus::VersionMismatch, "unexpected control fields");
    }
  }
  // Empty input skips the loop and is refused here as "nameless".
  if (!package || *package != package_name) {
    return refuse(HelperStatus::VersionMismatch, "the package is " +
                                                     std::string(package.value_or("nameless")) +
                                                     ", not " + std::string(package_name));
  }
  // Compared as text, not as a parsed version: "1.2.0-1" does not match an expected 1.2.0.
  if (!version || *version != expected.to_string()) {
    return refuse(HelperStatus::VersionMismatch, "the package's own version is " +
                                                     std::string(version.value_or("missing")) +
                                                     ", not " + expected.to_string());
  }
  return {};
}

}  // namespace ombrel::services::updater
