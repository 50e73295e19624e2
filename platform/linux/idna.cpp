#include "platform/idna.h"

namespace ombrel::platform {

// Placeholder until the IDNA backend lands: ASCII only.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
  std::string out;
  for (unsigned char c : domain) {
    if (c >= 0x80) return std::unexpected(std::string("domain to ASCII failed"));
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return out;
}

}  // namespace ombrel::platform
