/*
 * Packs a start's working directory and arguments into one NUL-ended string joined by "|", and
 * splits such bytes back into the same two fields.
 */
#include "services/single_instance/handoff.h"

#include "base/utf.h"

namespace ombrel::services::single_instance {

std::string HandoffPayload::encode() const {
  std::string out = working_directory;
  for (const auto& a : arguments) {
    out += '|';
    out += a;
  }
  out += '\0';
  return out;
}

HandoffPayload HandoffPayload::decode(std::string_view bytes) {
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  const std::string text = base::utf8_lossy(bytes);
  HandoffPayload p;
  std::size_t start = 0;
  bool first = true;
  // Runs once more than there are bars, so "/home|app|" gives the directory "/home" and the
  // arguments "app" and "", while empty input gives an empty directory and no arguments.
  for (;;) {
    const std::size_t bar = text.find('|', start);
    std::string piece =
        text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
    if (first) {
      p.working_directory = std::move(piece);
      first = false;
    } else {
      p.arguments.push_back(std::move(piece));
    }
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return p;
}

}  // namespace ombrel::services::single_instance
