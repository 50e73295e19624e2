#include "runtime/page_scripts.h"

#include <nlohmann/json.hpp>

#include "runtime/page_js.h"
#include "runtime/wire.h"

namespace ombrel::runtime {
namespace {

// Settings go into the page as JSON text, so no value can break out of its literal.
std::string literal(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string called_with(std::string_view function_expression, const nlohmann::json& argument) {
  std::string script(function_expression);
  script += "(";
  script += literal(argument);
  script += ");\n";
  return script;
}

// Runs `script` only on the pages the bridge belongs to. At document start no page script has
// run yet, so `location` and string comparison are still the browser's own.
std::string on_our_pages(const std::vector<std::string>& addresses, std::string_view script) {
  std::string out = "if (";
  if (addresses.empty()) out += "false";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += " || ";
    out += "window.location.protocol + \"//\" + window.location.host === ";
    out += nlohmann::json(addresses[i]).dump(-1, ' ', true);
  }
  out += ") {\n";
  out += script;
  out += "\n}\n";
  return out;
}

}  // namespace

std::vector<std::string> document_start_scripts(const PageScriptParams& params) {
  std::vector<std::string> scripts;
  scripts.reserve(4 + params.service_scripts.size());

  scripts.emplace_back(page_js::kFlag);

  scripts.push_back(
      called_with(page_js::kBridge, {{"key", params.invocation_key},
                                     {"os", params.os == PageOs::kWindows ? "windows" : "linux"},
                                     {"channelCommand", std::string(kChannelFetchCommand)}}));

  scripts.push_back(called_with(
      page_js::kMeta, {{"window", params.window_label}, {"webview", params.webview_label}}));

  std::string bundle;
  if (params.freeze_prototype) bundle += "Object.freeze(Object.prototype);\n";
  bundle += page_js::kPattern;
  bundle += "\n";
  bundle += called_with(page_js::kTransport, {{"relayEvent", params.relay_event}});
  for (std::string_view part : {page_js::kChannels, page_js::kEvent}) {
    bundle += part;
    bundle += "\n";
  }
  scripts.push_back(std::move(bundle));

  for (const std::string& script : params.service_scripts) scripts.push_back(script);
  for (std::string& script : scripts) script = on_our_pages(params.page_addresses, script);
  return scripts;
}

std::string relay_script(const PageScriptParams& params, std::string_view channel) {
  return on_our_pages(params.page_addresses,
                      called_with(page_js::kRelay, {{"channel", std::string(channel)},
                                                    {"relayEvent", params.relay_event}}));
}

std::string document_start_script(const PageScriptParams& params) {
  std::string joined;
  for (const std::string& script : document_start_scripts(params)) {
    joined += script;
    // A script may end in a line comment or an expression without its semicolon.
    joined += "\n;\n";
  }
  return joined;
}

}  // namespace ombrel::runtime
