#include "base/idna.h"

#include <idn2.h>

#include <string>

namespace ombrel::base {

// UTS #46 non-transitional processing without the STD3 rules, as browsers do for URLs.
std::expected<std::string, std::string> idna_to_ascii(std::string_view domain) {
  std::string input(domain);  // libidn2 wants a terminated string
  char* output = nullptr;
  int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                          reinterpret_cast<uint8_t**>(&output), IDN2_NONTRANSITIONAL);
  if (rc != IDN2_OK) return std::unexpected(std::string(idn2_strerror(rc)));
  std::string out(output);
  idn2_free(output);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

}  // namespace ombrel::base
