#include "runtime/args.h"

namespace ombrel::runtime {

std::optional<std::vector<std::string_view>> declared_args(const CommandHandler& handler) {
  if (const auto* declared = handler.target<DeclaredCommand>()) return declared->keys;
  return std::nullopt;
}

}  // namespace ombrel::runtime
