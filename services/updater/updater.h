// The update service: check, download with progress and signature check, install; and its
// four page commands "plugin:updater|check", "download", "install", "download_and_install".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/rfc3339.h"
#include "base/semver.h"
#include "base/url.h"
#include "ombrel/version.h"
#include "platform/http.h"
#include "platform/programs.h"
#include "runtime/service.h"
#include "services/updater/config.h"
#include "services/updater/environment.h"
#include "services/updater/install.h"
#include "services/updater/package_buffer.h"

namespace ombrel::services::updater {

// Where the program runs and what it is.
struct Environment {
  std::string os = "windows";  // "{{target}}" default and first part of platform keys
  std::string arch = "x86_64";
  std::optional<BundleKind> bundle;
  std::string app_name = "Ombrel";
  std::string current_version = version::kText;
  std::vector<std::string> args;  // the process's arguments, its own path first
  std::uint64_t max_download_bytes = 1ull << 30;
  std::filesystem::path temp_root;
  std::optional<std::string> system_root;
};

struct CheckRequest {
  platform::Headers headers;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  std::optional<std::string> target;
};

// What a check that found a release keeps, in the caller's resource table.
struct UpdateRecord {
  std::string current_version;
  base::SemVer version;
  std::optional<base::DateTime> date;
  std::optional<std::string> body;
  std::string target;
  base::Url download_url;
  std::string signature;
  std::string raw_json;       // the response body: checked JSON text, handed to the page as it is
  platform::Headers headers;  // as the page gave them to the check
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  bool restart = true;
};

// A downloaded package whose signature holds.
struct DownloadedPackage {
  PackageBuffer bytes;
};

struct DownloadRequest {
  std::optional<platform::Headers> headers;  // replace the record's as a whole
  std::optional<std::chrono::milliseconds> timeout;
};

inline constexpr char kNoEndpoints[] = "Updater does not have any endpoints set.";
inline constexpr char kNoValidRelease[] = "Could not fetch a valid release JSON from the remote";

// "200 OK", "404 Not Found", "599 <unknown status code>".
std::string status_text(int status);
// "Content-Length" as an unsigned decimal (an optional leading '+'); nothing otherwise.
std::optional<std::uint64_t> read_content_length(const platform::Headers& headers);
// The service's user agent.
std::string user_agent(std::string_view version);

class Updater {
 public:
  Updater(UpdaterConfig config, Environment environment,
          std::shared_ptr<platform::HttpClient> http);

  // A record when the endpoints announce an update, nothing when not.
  std::expected<std::optional<UpdateRecord>, std::string> check(const CheckRequest& request) const;
  // Fetches the package, sending each event to `on_event`, and checks its signature.
  std::expected<PackageBuffer, std::string> download(
      const UpdateRecord& record, const DownloadRequest& request,
      const std::function<void(const nlohmann::ordered_json& event)>& on_event) const;
  // Installs and ends the process; returns only on failure.
  std::expected<void, std::string> install(std::span<const std::uint8_t> bytes,
                                           const UpdateRecord& record,
                                           const InstallContext& hooks) const;

  const UpdaterConfig& config() const { return config_; }
  const Environment& environment() const { return environment_; }

 private:
  platform::HttpRequest base_request(std::optional<std::chrono::milliseconds> timeout,
                                     const std::optional<std::string>& proxy) const;

  UpdaterConfig config_;
  Environment environment_;
  base::SemVer current_;
  std::shared_ptr<platform::HttpClient> http_;
};

// `UpdateMetadata` as JSON text, keys in their fixed order; "Failed to format date" when the
// date cannot be written.
std::expected<std::string, std::string> update_metadata(std::uint32_t rid,
                                                        const UpdateRecord& record);

// What the program hands the service.
struct ServiceDeps {
  std::optional<nlohmann::json> settings;  // the "updater" service settings
  Environment environment;
  std::shared_ptr<platform::HttpClient> http;
  // The installer's launch (ShellExecuteW "open" + SW_SHOW on Windows); Linux: the system's
  // package tool, run and waited for, and the relaunch of the installed program. The last two
  // run on the command's worker.
  platform::Programs programs;
};

// Update requests (check, download, install) one page may have in flight at once. Each may
// wait on a server the page names for its whole time-out; past this many a call is refused at
// once with kTooManyUpdateRequests.
inline constexpr std::size_t kMaxUpdateRequestsPerPage = 4;
inline constexpr char kTooManyUpdateRequests[] =
    "too many update requests at once: at most 4 per page";

// The service: commands run on the loop's remote workers; set-up reads and checks the settings.
runtime::Service make_service(ServiceDeps deps);

}  // namespace ombrel::services::updater
