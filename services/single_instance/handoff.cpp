/*
 * Packs a second start into one byte string and unpacks it again. The encoder writes the text
 * part, a NUL and then an optional token record; the decoder cuts at the first NUL, searches the
 * tail for a token and splits the head at the bars. Both directions use the same token check, so a
 * malformed token is neither sent nor accepted.
 */
#include "services/single_instance/handoff.h"

#include "base/utf.h"

namespace ombrel::services::single_instance {

bool valid_activation_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxActivationToken) return false;
  for (const char c : token) {
    // Bytes from 0x80 up fail whether char is signed (negative) or unsigned (above 0x7e). NUL
    // fails too, so a token cannot cut its own record short.
    if (c < 0x21 || c > 0x7e) return false;
  }
  return true;
}

std::string HandoffPayload::encode() const {
  std::string out = working_directory;
  for (const auto& a : arguments) {
    out += '|';
    out += a;
  }
  out += '\0';
  if (valid_activation_token(activation_token)) {
    out += kActivationRecord;
    out += activation_token;
    out += '\0';
  }
  return out;
}

namespace {

// The records after the arguments' NUL; a last one without its NUL counts all the same.
std::string first_activation_token(std::string_view records) {
  while (!records.empty()) {
    const std::size_t nul = records.find('\0');
    const std::string_view record = records.substr(0, nul);
    if (record.starts_with(kActivationRecord)) {
      const std::string_view token = record.substr(kActivationRecord.size());
      if (valid_activation_token(token)) return std::string(token);
    }
    if (nul == std::string_view::npos) break;
    records.remove_prefix(nul + 1);
  }
  return {};
}

}  // namespace

HandoffPayload HandoffPayload::decode(std::string_view bytes) {
  HandoffPayload p;
  if (auto nul = bytes.find('\0'); nul != std::string_view::npos) {
    // Taken before bytes is narrowed, since the records lie past the NUL.
    p.activation_token = first_activation_token(bytes.substr(nul + 1));
    bytes = bytes.substr(0, nul);
  }
  const std::string text = base::utf8_lossy(bytes);
  std::size_t start = 0;
  bool first = true;
  // "/home|app||x" gives directory "/home" and arguments "app", "" and "x"; empty input gives an
  // empty directory and no arguments.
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
