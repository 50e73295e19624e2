#include "runtime/page_scripts.h"

#include <nlohmann/json.hpp>

#include "runtime/bridge.h"
#include "runtime/page_js.h"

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

  std::string bundle = "Object.freeze(Object.prototype);\n";
  for (std::string_view part :
       {page_js::kPattern, page_js::kTransport, page_js::kCore, page_js::kEvent}) {
    bundle += part;
    bundle += "\n";
  }
  scripts.push_back(std::move(bundle));

  for (const std::string& script : params.service_scripts) scripts.push_back(script);
  return scripts;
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
