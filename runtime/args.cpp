/*
 * Turns a call's JSON payload into typed values and a handler's outcome into a reply. `Args::get`
 * asks `find` for the value under a key, hands it to the `read_arg` specialisation for the wanted
 * kind, and has `error` put the key and command in front of a bare reason. On the reply side,
 * `failure_of` turns a throw into an error reply; `guarded` uses it around a handler and
 * `reply_of_work` around work that `answer_on_worker` sends to another thread.
 */
#include "runtime/args.h"

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>

namespace ombrel::runtime {

// The keys are found only while the function object directly holds a `DeclaredCommand`. `declare`
// must therefore be the outermost wrapper: passing its result through `guarded` would hide the
// keys and give nothing here.
std::optional<std::vector<std::string_view>> declared_args(const CommandHandler& handler) {
  if (const auto* declared = handler.target<DeclaredCommand>()) return declared->keys;
  return std::nullopt;
}

// Booleans and numbers are quoted by value, while strings, arrays and objects are named by kind
// alone, so page text and large contents stay out of the error. For `true` where a u32 is wanted:
// "invalid type: boolean `true`, expected u32".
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

namespace ombrel::runtime {

namespace {

using Read = std::expected<void, std::string>;

// Whole numbers only: no fraction is rounded, no negative wraps.
std::optional<std::int64_t> whole_in(const Json& v, std::int64_t low, std::int64_t high) {
  // Unsigned is tested first because `is_number_integer` is true for it too, and a value above the
  // int64 maximum must be compared before it is made signed. `high` must not be negative, and
  // `low` goes unchecked here, so it must be zero or less.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(high)) return std::nullopt;
    return static_cast<std::int64_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < low || n > high) return std::nullopt;
    return n;
  }
  // Floats end here even when whole: 3.0 is refused.
  return std::nullopt;
}

Read expect_string(const Json& v) {
  if (v.is_string()) return {};
  return std::unexpected(type_mismatch_text(v, "a string"));
}

}  // namespace

template <>
std::expected<std::string, std::string> read_arg<std::string>(const Json& v) {
  if (auto ok = expect_string(v); !ok) return std::unexpected(ok.error());
  return v.get<std::string>();
}

template <>
std::expected<std::string_view, std::string> read_arg<std::string_view>(const Json& v) {
  if (auto ok = expect_string(v); !ok) return std::unexpected(ok.error());
  // The view points into the string held by `v`, so it is valid only while that value lives
  // unchanged.
  return std::string_view(v.get_ref<const std::string&>());
}

template <>
std::expected<bool, std::string> read_arg<bool>(const Json& v) {
  if (!v.is_boolean()) return std::unexpected(type_mismatch_text(v, "a boolean"));
  return v.get<bool>();
}

template <>
std::expected<std::int32_t, std::string> read_arg<std::int32_t>(const Json& v) {
  // The kind is tested apart from the range so that each gets its own wording: "5" is an invalid
  // type, 2147483648 an invalid value.
  if (!v.is_number_integer()) return std::unexpected(type_mismatch_text(v, "i32"));
  auto n = whole_in(v, INT32_MIN, INT32_MAX);
  if (!n) return std::unexpected("invalid value: integer `" + v.dump() + "`, expected i32");
  return static_cast<std::int32_t>(*n);
}

template <>
std::expected<std::uint32_t, std::string> read_arg<std::uint32_t>(const Json& v) {
  // Wrong kind and out of range share one wording here: -1 gives "invalid type: integer `-1`,
  // expected u32".
  auto n = whole_in(v, 0, UINT32_MAX);
  if (!n) return std::unexpected(type_mismatch_text(v, "u32"));
  return static_cast<std::uint32_t>(*n);
}

template <>
std::expected<std::uint64_t, std::string> read_arg<std::uint64_t>(const Json& v) {
  // `whole_in` returns an int64, which cannot hold the upper half of this range, so the value is
  // read directly.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return std::unexpected(type_mismatch_text(v, "u64"));
}

template <>
std::expected<double, std::string> read_arg<double>(const Json& v) {
  // Integers are accepted too; beyond 2^53 the conversion may round them.
  if (!v.is_number()) return std::unexpected(type_mismatch_text(v, "f64"));
  return v.get<double>();
}

template <>
std::expected<Id, std::string> read_arg<Id>(const Json& v) {
  auto n = whole_in(v, 0, UINT32_MAX);
  if (!n) return std::unexpected(std::string("expected a 32-bit unsigned integer"));
  return Id{static_cast<std::uint32_t>(*n)};
}

template <>
std::expected<std::vector<std::string>, std::string> read_arg<std::vector<std::string>>(
    const Json& v) {
  if (!v.is_array()) return std::unexpected(type_mismatch_text(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& item : v) {
    // The first item that is no string fails the whole list; there is no partial result.
    if (auto ok = expect_string(item); !ok) return std::unexpected(ok.error());
    out.push_back(item.get<std::string>());
  }
  return out;
}

template <>
std::expected<HeaderPairs, std::string> read_arg<HeaderPairs>(const Json& v) {
  if (!v.is_array()) return std::unexpected(type_mismatch_text(v, "a sequence"));
  HeaderPairs out;
  out.reserve(v.size());
  for (const Json& pair : v) {
    // The size test must come before the indexing, which is undefined past the end of a const
    // array. Order and repeated names are kept.
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
      return std::unexpected(type_mismatch_text(pair, "a pair of header name and value"));
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

template <>
std::expected<Json, std::string> read_arg<Map>(const Json& v) {
  if (!v.is_object()) return std::unexpected(type_mismatch_text(v, "a map"));
  return v;
}

template <>
std::expected<Json, std::string> read_arg<Json>(const Json& v) {
  return v;
}

std::string Args::error(ArgKey key, std::string_view reason) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ +
         "`: " + std::string(reason);
}

// Gives an error, a null pointer or the value. Null comes back only when `required` is false,
// which `get` relies on before it dereferences.
std::expected<const Json*, std::string> Args::find(ArgKey key, bool required) const {
  const Json* object = std::get_if<Json>(&payload_);
  // A bytes payload fails even for an optional key.
  if (object == nullptr) {
    return std::unexpected(error(key, "command " + command_ + " expected a value for key " +
                                          std::string(key) +
                                          " but the IPC call used a bytes payload"));
  }
  if (object->is_object()) {
    auto it = object->find(key.name());
    // A null under a required key counts as found, so `read_arg` reports its type instead of a
    // missing key.
    if (it != object->end() && !(it->is_null() && !required)) return &*it;
  }
  // A payload that is no object also lands here, as if the key were absent.
  if (!required) return nullptr;
  return std::unexpected(
      error(key, "command " + command_ + " missing required key " + std::string(key)));
}

namespace {

// The error reply for whatever `body` threw; nothing when it returned.
std::optional<CommandReply> failure_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return CommandReply::error(e.what());
  } catch (...) {
    return CommandReply::error(std::string(kUnexpectedFailure));
  }
  return std::nullopt;
}

}  // namespace

// Covers only what the handler throws before it returns. Work it passes to another thread needs
// its own guard, and a handler that returns without answering leaves the call open.
CommandHandler guarded(CommandHandler handler) {
  return [handler = std::move(handler)](const CommandCall& call, Responder respond) {
    // The handler may answer and throw after; the call still gets one answer.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // Copies of `once` share the flag through the pointer, and `exchange` lets exactly one caller
    // through, whichever thread it is on.
    Responder once = [answered, respond = std::move(respond)](CommandReply reply) {
      if (!answered->exchange(true)) respond(std::move(reply));
    };
    // The failure goes through `once` as well, so a throw after an answer is dropped.
    if (auto failed = failure_of([&] { handler(call, once); })) once(std::move(*failed));
  };
}

CommandHandler answer_now(ReplyBody body) {
  return guarded([body = std::move(body)](const CommandCall& call, Responder respond) {
    respond(body(call));
  });
}

CommandReply reply_of(const std::expected<Json, std::string>& result) {
  return result ? CommandReply::json(*result) : CommandReply::error(result.error());
}

CommandReply reply_of_work(const std::function<CommandReply()>& work) {
  CommandReply reply;
  if (auto failed = failure_of([&] { reply = work(); })) reply = std::move(*failed);
  return reply;
}

void answer_on_worker(platform::EventLoop& loop, Responder respond,
                      std::function<CommandReply()> work, WorkerLane lane) {
  // The task owns both functions because it can run after the handler has returned; `work` must
  // not capture the handler's locals by reference. `respond` is called on the worker thread.
  auto task = [respond = std::move(respond), work = std::move(work)] {
    respond(reply_of_work(work));
  };
  if (lane == WorkerLane::kRemote)
    loop.spawn_remote(std::move(task));
  else
    loop.spawn(std::move(task));
}

}  // namespace ombrel::runtime
