#include "services/login_start/login_start.h"

#include <utility>

#include "runtime/args.h"
#include "runtime/serial_queue.h"

namespace ombrel::services::login_start {

namespace {

using runtime::CommandCall;
using runtime::CommandReply;
using runtime::Json;
using runtime::Responder;
using Form = platform::LoginStart::Form;

constexpr runtime::ArgList kSetArgs{"enabled"};
constexpr std::string_view kSetEnabled = "set_enabled";

std::expected<void, std::string> enable(platform::LoginStart& store) {
  auto source = store.source();
  if (!source) return std::unexpected(source.error());
  if (store.form() == Form::RunValue) return store.write(run_command(*source));
  auto entry = autostart_entry(*source);
  if (!entry) return std::unexpected(entry.error());
  return store.write(*entry);
}

std::expected<bool, std::string> enabled(platform::LoginStart& store) {
  auto record = store.read();
  if (!record) return std::unexpected(record.error());
  if (!*record) return false;
  // Whether it is ours needs what ours would be: a record beside a build tree's run is not.
  auto source = store.source();
  if (!source) return std::unexpected(source.error());
  return store.form() == Form::RunValue ? run_command_is_ours(**record, *source)
                                        : autostart_entry_is_on(**record, *source);
}

}  // namespace

runtime::CommandTable commands(Settings settings) {
  auto store = settings.store;
  // One call at a time, in the page's order: an enable then a disable end disabled.
  auto queue = runtime::SerialQueue::create(settings.loop, kMaxWaiting);
  auto run = [queue](Responder respond, std::function<CommandReply()> work) {
    auto task = [respond, work = std::move(work)] { respond(runtime::reply_of_work(work)); };
    if (!queue->push(std::move(task))) respond(CommandReply::error(kTooManyWaiting));
  };
  runtime::CommandTable table;
  table[std::string(kSetEnabled)] = runtime::declare(
      kSetArgs, runtime::guarded([store, run](const CommandCall& call, Responder respond) {
        // Read here: a call with a wrong argument touches nothing.
        const runtime::Args args(kSetEnabled, call.payload);
        auto on = args.get<bool>(kSetArgs["enabled"]);
        if (!on) return respond(CommandReply::error(on.error()));
        run(std::move(respond), [store, on = *on] {
          if (!store) return CommandReply::error("start at login is not available");
          auto done = on ? enable(*store) : store->remove();
          return done ? CommandReply::null() : CommandReply::error(done.error());
        });
      }));
  table["is_enabled"] = runtime::guarded([store, run](const CommandCall&, Responder respond) {
    run(std::move(respond), [store] {
      if (!store) return CommandReply::error("start at login is not available");
      auto on = enabled(*store);
      return on ? CommandReply::json(*on) : CommandReply::error(on.error());
    });
  });
  return table;
}

runtime::ServiceFactory factory(Settings settings) {
  return [settings = std::move(settings)] {
    runtime::Service service;
    service.commands = commands(settings);
    return service;
  };
}

}  // namespace ombrel::services::login_start
