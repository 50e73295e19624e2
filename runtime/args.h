// The argument keys a command reads from its arguments object, declared once beside the
// command. Readers take a key only as an ArgKey, which only a declaration hands out, and it
// does so at compile time: a key the declaration lacks does not build. The command table keeps
// the declaration with the handler (`declare`), so the keys listed from the tables
// (`declared_args`) are the keys the commands read.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/command.h"

namespace ombrel::runtime {

class ArgKey {
 public:
  constexpr std::string_view name() const { return name_; }
  constexpr operator std::string_view() const { return name_; }

 private:
  template <std::size_t>
  friend struct ArgList;
  constexpr explicit ArgKey(std::string_view name) : name_(name) {}
  std::string_view name_;
};

template <std::size_t N>
struct ArgList {
  std::array<std::string_view, N> keys;

  consteval ArgKey operator[](std::string_view key) const {
    for (std::string_view k : keys)
      if (k == key) return ArgKey(k);
    throw "the command does not declare this argument key";
  }
};
template <class... K>
ArgList(K...) -> ArgList<sizeof...(K)>;

// A table entry with its declared keys; callable like the handler it wraps.
struct DeclaredCommand {
  std::vector<std::string_view> keys;
  CommandHandler run;
  void operator()(const CommandCall& call, Responder respond) const {
    run(call, std::move(respond));
  }
};

// `args` must have static storage (a namespace-scope constexpr list).
template <std::size_t N>
CommandHandler declare(const ArgList<N>& args, CommandHandler run) {
  return DeclaredCommand{{args.keys.begin(), args.keys.end()}, std::move(run)};
}

// The keys a table entry declared; nothing for an entry that reads no arguments.
std::optional<std::vector<std::string_view>> declared_args(const CommandHandler& handler);

// The JSON reader's wording for a value of the wrong kind, e.g.
// "invalid type: null, expected a string".
std::string type_mismatch_text(const Json& found, const std::string& expected);

}  // namespace ombrel::runtime
