// The argument keys a command reads from its arguments object, declared once beside the
// command. Readers take a key only as an ArgKey, which only a declaration hands out, and it
// does so at compile time: a key the declaration lacks does not build. The command table keeps
// the declaration with the handler (`declare`), so the keys listed from the tables
// (`declared_args`) are the keys the commands read.
//
// `Args` reads the declared keys of one call and words every failure the same way, naming the
// command it was made for; `guarded` is the one place a command's throw becomes its error
// reply; `answer_on_worker` runs a command's work off the main thread under that same guard.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/event_loop.h"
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

// The reply text of a command that failed without saying why (it threw something that is no
// exception).
inline constexpr std::string_view kUnexpectedFailure = "unexpected failure";

// Runs `handler` so that nothing it throws leaves it: a throw before the call is answered
// answers it with the exception's text, and the call is answered at most once.
CommandHandler guarded(CommandHandler handler);

// A command that answers at once with the reply `body` gives, under the guard.
using ReplyBody = std::function<CommandReply(const CommandCall& call)>;
CommandHandler answer_now(ReplyBody body);

// A value's reply, or its error text's.
CommandReply reply_of(const std::expected<Json, std::string>& result);

// The reply `work` gives, or, when it throws, the error reply as under `guarded`.
CommandReply reply_of_work(const std::function<CommandReply()>& work);

// Which of the loop's workers: EventLoop::spawn's, or spawn_remote's for requests to servers a
// page may name.
enum class WorkerLane { kGeneral, kRemote };

// Runs `work` on one of `loop`'s workers and answers the call with its reply; a throw there
// becomes the error reply, as under `guarded`.
void answer_on_worker(platform::EventLoop& loop, Responder respond,
                      std::function<CommandReply()> work, WorkerLane lane = WorkerLane::kGeneral);

// Kinds of argument value besides the plain C++ types a reader returns as they are.
struct Id {  // a 32-bit id the host handed out (listener, resource, callback)
  std::uint32_t value = 0;
  constexpr operator std::uint32_t() const { return value; }
};
struct Map {};  // a JSON object, read as that Json
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;  // [[name, value], ...]

// What a reader returns for a value of kind K.
template <class K>
struct ArgValue {
  using type = K;
};
template <>
struct ArgValue<Map> {
  using type = Json;
};

template <class K>
concept ArgKind = std::is_same_v<K, std::string> || std::is_same_v<K, std::string_view> ||
    std::is_same_v<K, bool> || std::is_same_v<K, std::int32_t> ||
    std::is_same_v<K, std::uint32_t> || std::is_same_v<K, std::uint64_t> ||
    std::is_same_v<K, double> || std::is_same_v<K, Id> ||
    std::is_same_v<K, std::vector<std::string>> || std::is_same_v<K, HeaderPairs> ||
    std::is_same_v<K, Map> || std::is_same_v<K, Json>;

// Reads one value as kind K; the error is the reason alone, e.g. "invalid type: string,
// expected u32". A string_view points into `value`.
template <ArgKind K>
std::expected<typename ArgValue<K>::type, std::string> read_arg(const Json& value);

// Reads the declared keys of one call's arguments. Each getter takes a kind K, or
// std::optional<K> for a key the page may leave out or set to null. Every failure reads
// "invalid args `<key>` for command `<command>`: " and the reason.
class Args {
 public:
  Args(std::string_view command, const Payload& payload) : command_(command), payload_(payload) {}
  // The reader keeps a reference: it must not outlive the payload.
  Args(std::string_view command, const Payload&& payload) = delete;

  template <class K>
  auto get(ArgKey key) const;

  // `reason` worded as a failure of `key`, for a command's own checks of a value it read.
  std::string error(ArgKey key, std::string_view reason) const;
  std::string_view command() const { return command_; }

 private:
  // The value under `key`; nullptr when an optional key is absent or null.
  std::expected<const Json*, std::string> find(ArgKey key, bool required) const;

  std::string command_;
  const Payload& payload_;
};

namespace detail {
template <class K>
struct Optional : std::false_type {
  using kind = K;
};
template <class K>
struct Optional<std::optional<K>> : std::true_type {
  using kind = K;
};
}  // namespace detail

template <class K>
auto Args::get(ArgKey key) const {
  using Kind = typename detail::Optional<K>::kind;
  static_assert(ArgKind<Kind>, "not a kind of argument the reader knows");
  using Value = typename ArgValue<Kind>::type;
  constexpr bool kOptional = detail::Optional<K>::value;
  using Result =
      std::expected<std::conditional_t<kOptional, std::optional<Value>, Value>, std::string>;
  auto found = find(key, !kOptional);
  if (!found) return Result(std::unexpect, std::move(found.error()));
  if constexpr (kOptional) {
    if (*found == nullptr) return Result(std::nullopt);
  }
  auto value = read_arg<Kind>(**found);
  if (!value) return Result(std::unexpect, error(key, value.error()));
  return Result(std::move(*value));
}

// A command whose handler is given the reader over its call's arguments.
using ReadingHandler =
    std::function<void(const Args& args, const CommandCall& call, Responder respond)>;

// The same, answering at once with the reply it gives.
using ReadingReply = std::function<CommandReply(const Args& args, const CommandCall& call)>;

// The table entry of `command` (its name as the page calls it, without the service), reading
// the keys of `args`: `run` gets a reader that names `command` in its errors, under the guard.
template <std::size_t N>
CommandHandler declare(std::string_view command, const ArgList<N>& args, ReadingHandler run) {
  return declare(args, guarded([command = std::string(command), run = std::move(run)](
                                   const CommandCall& call, Responder respond) {
                   run(Args(command, call.payload), call, std::move(respond));
                 }));
}
template <std::size_t N>
CommandHandler declare(std::string_view command, const ArgList<N>& args, ReadingReply run) {
  return declare(
      command, args,
      ReadingHandler([run = std::move(run)](const Args& read, const CommandCall& call,
                                            Responder respond) { respond(run(read, call)); }));
}

}  // namespace ombrel::runtime
