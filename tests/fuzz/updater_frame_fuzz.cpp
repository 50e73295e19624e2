// The install helper's standard input through its framing parser, and what it then decides
// on: the signature with a real key, the control fields, the arguments. The first byte picks
// what the rest is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/updater/deb_check.h"

using namespace ombrel::services::updater;

namespace {
// The test vectors' key, so that a fuzzed signature meets a valid key.
constexpr char kKey[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjZCRUZCNTBDQjIzRDlCRQpSV1MrMlNQTFVQdS"
    "s5c3RDa1ltV3RuTGY3WnRtdmNiK3BjRXRkV3JuZDlsM2dSdEpSMDVuRThUTQo=";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> rest(data + 1, size - 1);
  const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
  const auto version = *ombrel::base::parse_semver("1.2.0");
  switch (data[0] % 3) {
    case 0:
      // A small ceiling, so that the bounds are met as often as the data.
      if (auto frame = parse_update_frame(rest, data[0] & 4 ? 1 << 16 : 64)) {
        (void)check_signed_package(*frame, kKey, version);
      }
      break;
    case 1:
      (void)check_control_fields(text, "ombrel-desktop", version);
      break;
    default: {
      std::vector<std::string> args;
      std::size_t start = 0;
      for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\0') {
          args.emplace_back(text.substr(start, i - start));
          start = i + 1;
        }
      }
      (void)parse_helper_arguments(args);
      break;
    }
  }
  return 0;
}
