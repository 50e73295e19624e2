// The updater's Windows pieces under Wine, driven by run.sh:
//   updater_windows check-download BASE-URL PUBKEY-B64    check + download through WinHTTP
//   updater_windows install PACKAGE TEMP-ROOT KIND       install through ShellExecuteW, as a
//                                                        program installed by KIND (nsis, msi)
//   updater_windows keys PROGRAM                         the kind and platform keys a packaged
//                                                        program's marker gives
// Prints one "name: value" line per observation; run.sh checks them.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "base/url.h"
#include "config/package_kind.h"
#include "platform/windows/http_client.h"
#include "platform/windows/installer_launch.h"
#include "services/updater/environment.h"
#include "services/updater/updater.h"

using namespace ombrel;
using namespace ombrel::config;
using namespace ombrel::services::updater;
using Json = nlohmann::json;

namespace {

// Base settings shared by check_download and install; each takes its own copy and overwrites only
// the fields its mode needs.
Environment environment() {
  Environment env;
  env.current_version = "1.1.0";  // older than the release the test server offers
  env.bundle = BundleKind::Nsis;
  env.args = {"C:\\Ombrel\\ombrel.exe", "ombrel://open chat"};
  // 8 MiB, that is 8388608 bytes.
  env.max_download_bytes = 8 * 1024 * 1024;
  return env;
}

// Runs one full check and download, then two more checks with other targets, through the same
// Updater. Only a first check without an update gives status 1, since there is then nothing to
// download; later failures are just printed, and run.sh has to read the lines to see them.
int check_download(const std::string& base, const std::string& pubkey) {
  UpdaterConfig config;
  config.pubkey = pubkey;
  // The double-brace fields stay literal here and are left to the updater. The parse result is
  // dereferenced at once, so BASE-URL has to be a valid address.
  config.endpoints = {*base::parse_url(base + "/desktop/{{target}}/{{arch}}/{{current_version}}")};
  // The test server's certificate is its own.
  config.dangerous_accept_invalid_certs = true;
  Environment env = environment();
  env.os = "linux";  // the server's release lives under the Linux target
  Updater updater(config, env, std::make_shared<platform::WinHttpClient>());

  auto found = updater.check({});
  // Two layers: the outer one is empty on an error, the inner one when the check worked but offers
  // no update.
  if (!found || !*found) {
    std::cout << "check: " << (found ? "null" : found.error()) << std::endl;
    return 1;
  }
  std::cout << "check: " << *update_metadata(1, **found) << std::endl;
  std::vector<std::string> events;
  auto bytes = updater.download(**found, {}, [&](const nlohmann::ordered_json& e) {
    const std::string name = e["event"];
    // A run of Progress events is kept as one entry, because their number depends on how the data
    // arrives: Started with length 5000 and three Progress events print as "Started
    // 5000,Progress".
    if (events.empty() || name != "Progress" || events.back() != "Progress") {
      events.push_back(name == "Started" ? "Started " + e["data"]["contentLength"].dump() : name);
    }
  });
  std::string joined;
  for (const auto& e : events) joined += (joined.empty() ? "" : ",") + e;
  std::cout << "events: " << joined << std::endl;
  std::cout << "download: " << (bytes ? "verified " + std::to_string(bytes->size()) : bytes.error())
            << std::endl;

  CheckRequest none;
  none.target = "t204";
  auto no_update = updater.check(none);
  std::cout << "check204: " << (no_update ? (*no_update ? "update" : "null") : no_update.error())
            << std::endl;
  CheckRequest missing;
  missing.target = "t404";
  auto not_found = updater.check(missing);
  std::cout << "check404: " << (not_found ? "ok" : not_found.error()) << std::endl;
  return 0;
}

// On success the end_process hook ends the program inside updater.install, so the lines after that
// call are reached only when the install failed.
int install(const std::string& package, const std::string& temp_root, const std::string& kind) {
  std::ifstream in(package, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  UpdateRecord record;
  record.version = *base::parse_semver("1.2.0");
  Environment env = environment();
  if (const char* root = std::getenv("SYSTEMROOT")) env.system_root = root;
  env.temp_root = std::filesystem::path(temp_root);
  // Every KIND other than "msi" counts as nsis, a misspelt one included.
  env.bundle = kind == "msi" ? BundleKind::Msi : BundleKind::Nsis;
  UpdaterConfig config;
  config.windows = InstallerSettings{};
  // No HTTP client is passed: the package is already in memory.
  Updater updater(config, env, nullptr);
  InstallContext hooks;
  hooks.clean_up = [] { std::cout << "clean_up" << std::endl; };
  // Prints before launching, so the command line is on record even if the launch fails.
  hooks.launch_installer = [](const std::string& program, const std::string& parameters) {
    std::cout << "launch: " << program << " " << parameters << std::endl;
    return platform::shell_execute_open(program, parameters);
  };
  hooks.end_process = [](int code) {
    // Flushed by endl before ExitProcess, which does not run this program's static destructors.
    std::cout << "exit: " << code << std::endl;
    ExitProcess(static_cast<UINT>(code));
  };
  auto result = updater.install(bytes, record, hooks);
  std::cout << "install failed: " << result.error() << std::endl;
  return 1;
}

int keys(const std::string& program) {
  std::ifstream in(program, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), {}};
  // The prefix alone may stand elsewhere in the data too: the marker is the one that reads.
  std::optional<BundleKind> kind;
  // Tries each place where the prefix occurs and stops at the first whose marker can be read. Near
  // the end of the data substr just gives a shorter view.
  for (auto at = bytes.find(kMarkerPrefix); at != std::string::npos && !kind;
       at = bytes.find(kMarkerPrefix, at + 1)) {
    kind = bundle_kind_from_marker(std::string_view(bytes).substr(at, kMarkerLength));
  }
  std::cout << "kind: " << (kind ? installer_kind_name(*kind) : "none") << std::endl;
  std::string joined;
  // Without a readable marker, kind is empty here and the candidates are those for an unknown
  // kind, printed in the order returned.
  for (const auto& key : platform_key_candidates("windows", "x86_64", kind)) {
    joined += (joined.empty() ? "" : ",") + key;
  }
  std::cout << "keys: " << joined << std::endl;
  return 0;
}

}  // namespace

// argc counts the program name too, so check-download with its two arguments makes 4. A wrong
// count or unknown mode ends with status 2, apart from the 1 of a failed run.
int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "check-download" && argc == 4) return check_download(argv[2], argv[3]);
  if (mode == "install" && argc == 5) return install(argv[2], argv[3], argv[4]);
  if (mode == "keys" && argc == 3) return keys(argv[2]);
  std::cerr << "usage: updater_windows check-download BASE PUBKEY | install PACKAGE TEMP-ROOT KIND"
               " | keys PROGRAM\n";
  return 2;
}
