// Feeds arbitrary page arguments to the notification and opener argument readers, the toast
// document builder and plain text, the URL scope test and the path commands' rules.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "services/notification/notification.h"
#include "services/opener/opener.h"
#include "src/lib/core_paths.h"

using namespace ombrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  runtime::Json payload = runtime::Json::parse(text, nullptr, false);
  if (!payload.is_discarded()) {
    if (auto request = services::notification::read_toast_request(payload)) {
      auto toast = services::notification::make_toast(*request, "Ombrel");
      if (toast.document.empty()) __builtin_trap();
    }
    if (auto request = services::opener::read_open_request(payload)) {
      (void)services::opener::admit(services::opener::default_scope(), *request);
    }
  }
  // A toast's plain text is already plain: a second pass (one longer, for the "…") keeps it.
  const std::string plain = services::notification::plain_text(text, 64, true);
  if (services::notification::plain_text(plain, 65, true) != plain) __builtin_trap();
  if (plain.find('\x1b') != std::string::npos) __builtin_trap();
  for (auto rules : {app::PathRules::kPosix, app::PathRules::kWindows}) {
    const std::string normal = app::path_normalize(text, rules);
    // Normalising is idempotent.
    if (app::path_normalize(normal, rules) != normal) __builtin_trap();
    (void)app::path_resolve({std::string(text), "x"}, "/base", rules);
    (void)app::path_dirname(text, rules);
    (void)app::path_extname(text, rules);
    (void)app::path_basename(text, ".x", rules);
  }
  return 0;
}
