#include "services/updater/updater.h"

#include <algorithm>
#include <charconv>

#include "services/updater/manifest.h"
#include "services/updater/verify.h"

namespace ombrel::services::updater {

namespace {

using Json = nlohmann::json;
using Fail = std::unexpected<std::string>;
using Event = nlohmann::ordered_json;

std::string ceiling_text(std::uint64_t limit) {
  return "the update package is larger than the download limit of " + std::to_string(limit) +
         " bytes";
}

// Collects a response body within `limit` bytes.
struct BodyCollector {
  std::uint64_t limit;
  std::optional<std::string> error;
  std::vector<std::uint8_t> body;
  // Initialised from `limit`, so it must stay declared after it. check() swaps in another text
  // when the manifest limit applies.
  std::string over_limit = ceiling_text(limit);

  bool accept(std::span<const std::uint8_t> chunk) {
    // Subtracting keeps the test free of overflow, and `body` never exceeds `limit`, so the
    // difference cannot wrap. With a limit of 10 and 7 bytes held, a chunk of 3 fits and one of 4
    // is refused whole.
    if (chunk.size() > limit - body.size()) {
      error = over_limit;
      return false;
    }
    body.insert(body.end(), chunk.begin(), chunk.end());
    return true;
  }
};

std::string memory_text(std::uint64_t size) {
  return "there is not enough memory to hold the update package (" + std::to_string(size) +
         " bytes)";
}

// Bodies are taken as they come: a page's "Accept-Encoding" would get an encoded body that
// nothing here decodes, so every request asks for the plain one.
void ask_for_identity(platform::Headers& headers) { headers.set("Accept-Encoding", "identity"); }

// An answer encoded although the request asked for none.
std::optional<std::string> encoding_refused(const platform::HttpResponseHead& head) {
  auto encoding = head.headers.get("Content-Encoding");
  // The comparison is exact: a missing or empty header and "identity" pass, while "Identity" is
  // refused like "gzip".
  if (!encoding || encoding->empty() || *encoding == "identity") return std::nullopt;
  return "the update server answered with content encoding `" + std::string(*encoding) +
         "`, which was not asked for";
}

}  // namespace

std::string status_text(int status) {
  const std::string_view phrase = platform::reason_phrase(status);
  return std::to_string(status) + " " +
         std::string(phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::optional<std::uint64_t> read_content_length(const platform::Headers& headers) {
  auto value = headers.get("Content-Length");
  if (!value) return std::nullopt;
  std::string_view text = *value;
  // from_chars takes no leading '+', so one is removed first: "+12" reads as 12, while "+" alone
  // and "++12" give nothing.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // Requires the whole text to be digits and to fit 64 bits. "12, 12" stops at the comma and
  // counts as no length rather than as 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::string user_agent(std::string_view version) {
  return "ombrel-desktop-updater/" + std::string(version);
}

Updater::Updater(UpdaterConfig config, Environment environment,
                 std::shared_ptr<platform::HttpClient> http)
    : config_(std::move(config)), environment_(std::move(environment)), http_(std::move(http)) {
  // Reads the member, since the parameter has been moved from. If the text does not parse,
  // current_ stays default-constructed and check() compares against that, while the user agent and
  // the record still carry the text.
  if (auto v = base::parse_semver(environment_.current_version)) current_ = *v;
}

// Sets what check() and download() share; the URL and headers are left to the caller.
platform::HttpRequest Updater::base_request(std::optional<std::chrono::milliseconds> timeout,
                                            const std::optional<std::string>& proxy) const {
  platform::HttpRequest request;
  request.timeout = timeout;
  request.proxy = proxy;
  request.user_agent = user_agent(environment_.current_version);
  request.allow_http = config_.dangerous_insecure_transport_protocol;
  request.accept_invalid_certs = config_.dangerous_accept_invalid_certs;
  request.accept_invalid_hostnames = config_.dangerous_accept_invalid_hostnames;
  return request;
}

// An endpoint can end in three ways: a return at once, a fault kept in `remembered` before the
// next is tried, or a silent skip for a status outside 2xx. If the first sends an unreadable
// manifest and the second answers 404, the first's fault is reported; if both answer 404, the
// result is kNoValidRelease.
std::expected<std::optional<UpdateRecord>, std::string> Updater::check(
    const CheckRequest& request) const {
  if (config_.endpoints.empty()) return Fail(kNoEndpoints);
  platform::Headers headers = request.headers;
  // Added to the local copy only. The record keeps the page's own headers, so download() can still
  // choose its own default.
  if (!headers.get("Accept")) headers.items.emplace_back("Accept", "application/json");
  const TemplateValues values{environment_.current_version,
                              request.target.value_or(environment_.os), environment_.arch,
                              environment_.bundle};

  std::optional<std::string> remembered;
  std::optional<std::pair<UpdateManifest, std::string>> found;
  for (const auto& endpoint : config_.endpoints) {
    auto url = fill_endpoint(endpoint, values);
    // An endpoint that cannot be filled in ends the check; later ones are not tried.
    if (!url) return Fail(url.error());
    platform::HttpRequest http = base_request(request.timeout, request.proxy);
    http.url = url->href();
    http.headers = headers;
    ask_for_identity(http.headers);

    int status = 0;
    std::optional<std::string> encoded;
    // A manifest has its own, smaller limit than a package.
    BodyCollector body{std::min<std::uint64_t>(environment_.max_download_bytes, kMaxManifestBytes),
                       std::nullopt,
                       {}};
    // If the package limit is the smaller of the two, the collector keeps its package wording.
    if (body.limit == kMaxManifestBytes) body.over_limit = manifest_size_text();
    auto sent = http_->get(
        http, {
                  .head =
                      [&](const platform::HttpResponseHead& head) {
                        // Stored before any refusal, because the code after get() tells the
                        // outcomes apart by it; 0 there means no head arrived.
                        status = head.status;
                        if (status < 200 || status > 299 || status == 204) return false;
                        encoded = encoding_refused(head);
                        return !encoded;
                      },
                  .chunk = [&](std::span<const std::uint8_t> chunk) { return body.accept(chunk); },
              });
    // Tested before `sent`: otherwise a transfer ended by the collector could pass for a broken
    // connection and move on to the next endpoint. An oversized manifest ends the check instead.
    if (body.error) return Fail(*body.error);
    if (encoded) {
      remembered = std::move(encoded);
      continue;
    }
    // Covers no answer at all and a 2xx body that broke off. Other statuses and 204 are left out
    // because the head handler turned them down itself, so an error from get() says nothing new
    // about them.
    if (status == 0 || (!sent && status >= 200 && status <= 299 && status != 204)) {
      remembered = sent ? std::string("no response") : sent.error();
      continue;
    }
    if (status < 200 || status > 299) continue;
    // A 204 means no update and settles the check, even if an earlier endpoint left a fault in
    // `remembered`.
    if (status == 204) return std::nullopt;

    auto json = parse_manifest_json(
        std::string_view(reinterpret_cast<const char*>(body.body.data()), body.body.size()));
    // Text that is not acceptable JSON ends the check, whereas JSON that does not read as a
    // manifest only moves on to the next endpoint.
    if (!json) return Fail(json.error());
    auto manifest = read_manifest(*json);
    if (!manifest) {
      remembered = manifest.error();
      continue;
    }
    // Clears faults of earlier endpoints, which would otherwise turn this success into a failure
    // after the loop.
    remembered.reset();
    found.emplace(std::move(*manifest), std::move(json->text));
    break;
  }
  if (remembered) return Fail(*remembered);
  if (!found) return Fail(kNoValidRelease);
  auto& [manifest, raw] = *found;

  // Decided before an entry is selected, so a release that is no update gives no error even when
  // it has nothing for this platform.
  if (!is_update(current_, manifest.version, config_.allow_downgrades)) return std::nullopt;

  // Takes the target as requested, still empty when none was named, unlike `values.target`, which
  // falls back to the OS.
  auto entry = select_entry(
      manifest, request.target,
      platform_key_candidates(environment_.os, environment_.arch, environment_.bundle));
  if (!entry) return Fail(entry.error());

  UpdateRecord record;
  record.current_version = environment_.current_version;
  record.version = manifest.version;
  record.date = manifest.pub_date;
  record.body = manifest.notes;
  record.target = values.target;
  record.download_url = entry->url;
  record.signature = entry->signature;
  record.raw_json = std::move(raw);
  record.headers = request.headers;
  record.timeout = request.timeout;
  record.proxy = request.proxy;
  return record;
}

std::expected<PackageBuffer, std::string> Updater::download(
    const UpdateRecord& stored, const DownloadRequest& request,
    const std::function<void(const nlohmann::ordered_json&)>& on_event) const {
  // Overrides go into a copy, so the stored record can serve another download unchanged.
  UpdateRecord record = stored;
  if (request.headers) record.headers = *request.headers;
  if (request.timeout) record.timeout = request.timeout;

  platform::HttpRequest http = base_request(record.timeout, record.proxy);
  http.url = record.download_url.href();
  http.headers = record.headers;
  if (!http.headers.get("Accept")) {
    http.headers.items.emplace_back("Accept", "application/octet-stream");
  }
  ask_for_identity(http.headers);

  const std::uint64_t limit = environment_.max_download_bytes;
  std::optional<std::string> failure;
  std::optional<std::uint64_t> length;
  // Set by the first chunk that holds bytes. An empty body therefore sends "Finished" without
  // "Started".
  bool started = false;
  PackageBuffer body(limit);
  // A prehashed signature signs the file's hash: it is taken while the bytes arrive. The check
  // afterwards reads the signature again and reports its faults as always.
  // While the block announced in advance holds every byte, the hash trails the transfer on a
  // thread of its own; a block that has to grow may move, so the hash goes on inline from there.
  std::optional<TrailingHasher> hasher;
  // True only while the hashing thread reads from `body`. A hasher with this false is fed inline;
  // no hasher means verify_package() gets no digest.
  bool trailing = false;
  if (auto text = decode_minisign_text(record.signature)) {
    if (auto signature = parse_minisign_signature(*text); signature && signature->prehashed) {
      hasher.emplace();
    }
  }
  auto sent = http_->get(
      http,
      {
          .head =
              [&](const platform::HttpResponseHead& head) {
                if (head.status < 200 || head.status > 299) {
                  failure =
                      "`Download request failed with status: " + status_text(head.status) + "`";
                  return false;
                }
                // The assignment is intended: it stores the refusal, or leaves `failure` empty
                // when the encoding is acceptable.
                if ((failure = encoding_refused(head))) return false;
                length = read_content_length(head.headers);
                // Refuses on the announced length before any byte is stored. The chunk handler
                // checks again, as the length may be absent or untrue.
                if (length && *length > limit) {
                  failure = ceiling_text(limit);
                  return false;
                }
                // Without the room now, the buffer grows as the bytes come.
                if (length) trailing = body.reserve(*length) && hasher;
                return true;
              },
          .chunk =
              [&](std::span<const std::uint8_t> chunk) {
                if (chunk.empty()) return true;
                if (!started) {
                  started = true;
                  on_event({{"event", "Started"},
                            {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
                }
                // Asked before append() so that exceeding the limit and running out of memory get
                // different messages.
                if (body.over_limit(chunk)) {
                  failure = ceiling_text(limit);
                  return false;
                }
                // Must come before append(), which may move the block under the reading thread.
                // With a capacity of 100 and 96 bytes held, a chunk of 8 exceeds the 4 left:
                // stop() waits for the 96 to be hashed, then this chunk and later ones are added
                // inline, in order.
                if (trailing && chunk.size() > body.capacity() - body.size()) {
                  hasher->stop();
                  trailing = false;
                }
                if (!body.append(chunk)) {
                  failure = memory_text(body.size() + chunk.size());
                  return false;
                }
                if (trailing) {
                  // Passes the total written so far, while the inline branch passes just the new
                  // bytes.
                  hasher->written(body.data(), body.size());
                } else if (hasher) {
                  hasher->hasher().update(chunk);
                }
                // Carries this chunk's size, not a running total; the receiver has to add them up.
                on_event(Event{{"event", "Progress"}, {"data", {{"chunkLength", chunk.size()}}}});
                return true;
              },
      });
  // Either branch ends the thread before `body` is returned or destroyed. A failed transfer skips
  // the remaining hashing, since its digest would not be used.
  if (hasher && (failure || !sent)) {
    hasher->abandon();
  } else if (hasher) {
    hasher->stop();
  }
  // Comes before the error from get(), so a handler's own reason is the one reported.
  if (failure) return Fail(*failure);
  if (!sent) return Fail(sent.error());
  // Marks the end of the transfer only; the signature check follows and can still fail the
  // download.
  on_event(Event{{"event", "Finished"}});

  std::optional<PackageDigest> digest;
  // A digest is passed on only if it covers exactly the bytes held, as verify_package() takes it
  // for the hash of all the data.
  if (hasher && hasher->hasher().length() == body.size()) digest = hasher->hasher().finish();
  if (auto ok = verify_package(body, record.signature, config_.pubkey, record.version.to_string(),
                               config_.require_signed_version, digest ? &*digest : nullptr);
      !ok) {
    return Fail(ok.error());
  }
  return body;
}

std::expected<void, std::string> Updater::install(std::span<const std::uint8_t> bytes,
                                                  const UpdateRecord& record,
                                                  const InstallContext& hooks) const {
  InstallContext context = hooks;
  context.app_name = environment_.app_name;
  context.bundle = environment_.bundle;
  context.version = record.version.to_string();
  context.signature = record.signature;
  if (context.temp_root.empty()) context.temp_root = environment_.temp_root;
  // How a Windows installer runs means nothing to a Debian package.
  if (config_.windows && !is_debian_package(bytes)) {
    context.launch.mode = config_.windows->install_mode;
    context.launch.installer_args = config_.windows->installer_args;
  }
  context.launch.restart = record.restart;
  const std::vector<std::string>& args = environment_.args;
  context.launch.relaunch_args.assign(args.begin() + (args.empty() ? 0 : 1), args.end());
  context.launch.system_root = environment_.system_root;
  context.launch.allow_downgrades = config_.allow_downgrades;
  return install_package(bytes, context);
}

// Builds the fixed keys as an object, then splices the stored response in as text. Invalid UTF-8
// in the fixed fields is replaced on output instead of throwing.
std::expected<std::string, std::string> update_metadata(std::uint32_t rid,
                                                        const UpdateRecord& record) {
  nlohmann::ordered_json out;
  out["rid"] = rid;
  out["currentVersion"] = record.current_version;
  out["version"] = record.version.to_string();
  if (record.date) {
    auto date = base::format_rfc3339(*record.date);
    if (!date) return Fail(date.error());
    out["date"] = *date;
  } else {
    // The key is written as null rather than left out, as is "body" below.
    out["date"] = nullptr;
  }
  out["body"] = record.body ? nlohmann::ordered_json(*record.body) : nullptr;
  // The body was read as JSON within a depth limit already; it goes out as the text it was
  // rather than through another copy of a value the server shaped.
  std::string text = out.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Removes the closing brace so that one more member can follow: {"rid":7,...,"body":null}
  // becomes {"rid":7,...,"body":null,"rawJson":...}. The comma is right because the object already
  // has members.
  text.pop_back();
  text += ",\"rawJson\":";
  // An empty raw_json would leave the member without a value, so null stands in. Other text goes
  // in unescaped and must be complete JSON, which check() ensures by parsing it first.
  text += record.raw_json.empty() ? std::string_view("null") : std::string_view(record.raw_json);
  text += '}';
  return text;
}

}  // namespace ombrel::services::updater
