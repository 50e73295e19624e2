// The bridge's wire formats: parsing what a page sends (ipc requests, posted messages) and
// writing what goes back (ipc responses, scripts run in the page). Pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http.h"
#include "runtime/command.h"

namespace ombrel::runtime {

// The header names of the ipc requests and answers, and the command a page fetches kept channel
// data with.
inline constexpr std::string_view kResolveHeader = "Ombrel-Resolve";
inline constexpr std::string_view kRejectHeader = "Ombrel-Reject";
inline constexpr std::string_view kKeyHeader = "Ombrel-Key";
inline constexpr std::string_view kOutcomeHeader = "Ombrel-Outcome";
inline constexpr std::string_view kChannelHeader = "Ombrel-Channel";
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel|take";

// A call read from an ipc POST (transport 1); the key is not checked yet.
struct IpcCall {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string key;
  std::string origin;  // the Origin header
  Payload payload;
};

// Parses a POST in the fixed order; the error is the text the page gets with status 500.
std::expected<IpcCall, std::string> parse_ipc_post(const platform::SchemeRequest& request);

// Responses of the ipc scheme; every one carries the CORS headers the page needs.
platform::SchemeResponse ipc_preflight();
platform::SchemeResponse ipc_text(int status, std::string_view text);
platform::SchemeResponse ipc_answer(const CommandReply& reply);

// A call read from a posted message (transport 2); the key is not checked yet.
struct PostedCall {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string key;
  Json payload;
  platform::Headers headers;
  bool ipc_blocked = false;
};

// Error: why the message is ignored. Never contains the message text (it carries the key).
std::expected<PostedCall, std::string> parse_posted_message(std::string_view text);

// JSON text as parsed by the bridge: nesting is limited so that writing it back cannot
// exhaust the stack. Error: the reader's text.
std::expected<Json, std::string> parse_json_text(std::string_view text);

// "window.__OMBREL__.settle(<id>, <value>)" with the JSON text itself, or, for objects and
// arrays over 10240 bytes, "window.__OMBREL__.settleText(<id>, '...')". Every script of the
// host reaches the page only through the bridge's own functions.
std::string settle_script(std::uint32_t id, std::string_view value_json);
// The same for a reply's body: JSON text, or bytes as an ArrayBuffer.
std::string settle_body_script(std::uint32_t id, const std::variant<std::string, Bytes>& body);

// "scheme://host[:port]" of a document address, as the page reads it from its own location;
// empty when `url` does not parse or has no host.
std::string page_address(std::string_view url);
// `script`, run only while the page at `address` (from page_address) is the one in the view:
// a script for a page that has been replaced never runs in its successor.
std::string for_page(std::string_view address, std::string_view script);

// Channel messages: inline when small, else a fetch of cached data `data_id`.
inline constexpr std::size_t kChannelInlineJsonMax = 8191;
inline constexpr std::size_t kChannelInlineBytesMax = 1023;
std::string channel_inline_script(std::uint32_t channel, std::uint32_t index,
                                  const std::variant<std::string, Bytes>& body);
// Inline messages `first`, `first` + 1, ... of one channel, in one statement.
std::string channel_inline_run_script(
    std::uint32_t channel, std::uint32_t first,
    std::span<const std::variant<std::string, Bytes>* const> bodies);
std::string channel_fetch_script(std::uint32_t channel, std::uint32_t index, std::uint32_t data_id);
bool channel_inline(const std::variant<std::string, Bytes>& body);

// Decimal unsigned 32-bit number; `allow_plus` admits one leading "+".
std::optional<std::uint32_t> parse_u32(std::string_view text, bool allow_plus);

}  // namespace ombrel::runtime
