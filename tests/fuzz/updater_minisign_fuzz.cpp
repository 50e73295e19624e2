// Minisign key and signature texts (base64 of the files, as the settings and manifests carry
// them) through the whole package check. The first byte picks what the rest is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/base64.h"
#include "services/updater/verify.h"

using namespace ombrel;
using namespace ombrel::services::updater;

namespace {
// The test vectors' key, so that a fuzzed signature meets a valid key.
constexpr char kKey[] =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjZCRUZCNTBDQjIzRDlCRQpSV1MrMlNQTFVQdS"
    "s5c3RDa1ltV3RuTGY3WnRtdmNiK3BjRXRkV3JuZDlsM2dSdEpSMDVuRThUTQo=";
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::vector<std::uint8_t> package = {'p', 'a', 'c', 'k', 'a', 'g', 'e'};
  const std::string as_b64 =
      base::base64_encode(std::vector<std::uint8_t>(rest.begin(), rest.end()));
  switch (data[0] % 4) {
    case 0:  // raw text of a signature file
      (void)verify_package(package, as_b64, kKey, "1.2.0", data[0] & 4);
      break;
    case 1:  // raw text of a key file
      (void)verify_package(package, as_b64, as_b64, "1.2.0", false);
      break;
    case 2:  // the base64 text itself
      (void)verify_package(package, rest, kKey, "1.2.0", false);
      (void)verify_package(package, kKey, rest, "1.2.0", false);
      break;
    default:
      (void)parse_minisign_key(rest);
      (void)parse_minisign_signature(rest);
      (void)signed_version(rest);
      break;
  }
  return 0;
}
