// RFC 3339 date-times.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace ombrel::base {

struct DateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east of UTC
};

// Separator T, t or space; any number of fraction digits (nanoseconds kept); Z, z or
// +-HH:MM. Second 60 only as a leap second: 23:59:60 UTC on the last day of a month.
std::expected<DateTime, std::string> parse_rfc3339(std::string_view text);
// "YYYY-MM-DDTHH:MM:SS[.fraction without trailing zeros](Z|+HH:MM|-HH:MM)";
// "Failed to format date" for a year outside 0..9999 or an offset with seconds.
std::expected<std::string, std::string> format_rfc3339(const DateTime& dt);

}  // namespace ombrel::base
