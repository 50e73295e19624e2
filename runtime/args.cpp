#include "runtime/args.h"

namespace ombrel::runtime {

std::optional<std::vector<std::string_view>> declared_args(const CommandHandler& handler) {
  if (const auto* declared = handler.target<DeclaredCommand>()) return declared->keys;
  return std::nullopt;
}

std::string type_mismatch_text(const Json& found, const std::string& expected) {
  std::string kind;
  switch (found.type()) {
    case Json::value_t::null:
      kind = "null";
      break;
    case Json::value_t::boolean:
      kind = std::string("boolean `") + (found.get<bool>() ? "true" : "false") + "`";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      kind = "integer `" + found.dump() + "`";
      break;
    case Json::value_t::number_float:
      kind = "floating point `" + found.dump() + "`";
      break;
    case Json::value_t::string:
      kind = "string";
      break;
    case Json::value_t::array:
    case Json::value_t::binary:
      kind = "sequence";
      break;
    case Json::value_t::object:
      kind = "map";
      break;
    case Json::value_t::discarded:
      kind = "nothing";
      break;
  }
  return "invalid type: " + kind + ", expected " + expected;
}

}  // namespace ombrel::runtime
