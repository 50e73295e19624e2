// In-memory badge display for unit tests: records every badge, can be told to fail.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/badge.h"

namespace ombrel::platform::fake {

class FakeBadgeDisplay : public BadgeDisplay {
 public:
  std::vector<Badge> shown;         // in the order asked
  std::optional<std::string> fail;  // every call fails with this text (after being recorded)

 protected:
  std::expected<void, std::string> do_show(const Badge& badge) override {
    shown.push_back(badge);
    if (fail) return std::unexpected(*fail);
    return {};
  }
};

}  // namespace ombrel::platform::fake
