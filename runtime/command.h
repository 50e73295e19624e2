// A page's command call as the host receives it, and the reply it gets.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.h"

namespace ombrel::runtime {

using Json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// The call's arguments: a JSON value, or raw bytes (ArrayBuffer, typed array, plain array).
using Payload = std::variant<Json, Bytes>;

struct CommandCall {
  std::string command;  // "session_get" or "plugin:<service>|<command>"
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string key;     // invocation key as sent
  std::string origin;  // URL text of the calling document (ipc: its Origin header)
  Payload payload = Json::object();
  platform::Headers headers;
  std::string window_label = "main";
  std::string webview_label = "main";
  std::uint64_t page = 0;  // the web view's page generation when the call arrived
};

struct CommandReply {
  bool ok = true;
  // JSON text, or raw bytes (ok only).
  std::variant<std::string, Bytes> body = std::string("null");

  static CommandReply json(const Json& value) { return {true, value.dump()}; }
  static CommandReply null() { return {true, std::string("null")}; }
  static CommandReply bytes(Bytes b) { return {true, std::move(b)}; }
  // An error whose value is the JSON string `text`.
  static CommandReply error(const std::string& text) {
    return {false, Json(text).dump(-1, ' ', false, Json::error_handler_t::replace)};
  }
};

// Called exactly once per call, from any thread.
using Responder = std::function<void(CommandReply)>;
// A command: runs on the thread that delivers calls (main); may answer later or from a worker.
using CommandHandler = std::function<void(const CommandCall& call, Responder respond)>;

}  // namespace ombrel::runtime
