// A service: commands, page scripts and hooks, hosted by the application through the narrow
// `ServiceHost`, so that a service reaches only what it uses.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/event_loop.h"
#include "platform/window.h"
#include "runtime/bridge.h"

namespace ombrel::runtime {

// A later start, handed over to the running one.
struct SecondStart {
  std::vector<std::string> args;  // its own, its program's path first
  std::string cwd;                // its working directory
  std::string activation_token;   // from its launcher; empty: none
};

// What the application gives its services. The host outlives every hook and command.
//
// Threads: each member names where it may be called. A main-thread member called elsewhere
// stops a checking build with the call's name; an any-thread member may be called from a
// worker and posts to the main thread whatever must happen there.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // Any thread. An event to every page that listens to it; nothing before the bridge is built.
  virtual void emit(std::string_view event, const Json& payload) = 0;
  // Main thread. For commands: the caller's resource table, null once its web view is gone. A
  // command takes it before it hands work to a worker; the table itself is any thread.
  virtual std::shared_ptr<ResourceTable> resources(std::string_view webview_label) const = 0;
  // Any thread. A channel from the page's channel text.
  virtual std::expected<Channel, std::string> channel(const CommandCall& call,
                                                      std::string_view channel_text) const = 0;
  // Any thread. Readies the caller's page for channel messages to come (Bridge::prime_page).
  virtual void prime_page(const CommandCall& call) const = 0;
  // Any thread. Posting to the main thread and spawning on a worker.
  virtual platform::EventLoop& loop() = 0;
  // Any thread to reach; every call on the windows belongs to the main thread.
  virtual platform::WindowSystem& windows() = 0;
  // Main thread. A later start handed over: every set-up service's `second_start` hook runs,
  // in service order, then the application's own reaction (its main window comes forward).
  virtual void second_start_arrived(const SecondStart& start) = 0;
  // Main thread. The clean-up of a normal exit, alone: an installer is about to replace the
  // program.
  virtual void exit_clean_up() = 0;
  // Main thread. Runs the exit clean-up and ends the process with `code` now (a second start
  // that handed itself over).
  virtual void end_now(int code) = 0;
  // Any thread. Ends the process with `code` now, without any clean-up.
  virtual void end_process(int code) = 0;
};

struct Service {
  CommandTable commands;                  // reached as "plugin:<id>|<command>"
  std::vector<std::string> page_scripts;  // run after the bundle, in service order
  // Set-up while the application is built; an error stops the start.
  std::function<std::expected<void, std::string>(ServiceHost&)> setup;
  // A later start handed over (main thread), before the application's own reaction.
  std::function<void(ServiceHost&, const SecondStart&)> second_start;
  // A window was created and is ready (main thread).
  std::function<void(ServiceHost&, platform::Window&)> window_created;
  // The exit clean-up, once, for services whose set-up ran (main thread).
  std::function<void(ServiceHost&)> exit;
};
using ServiceFactory = std::function<Service()>;

}  // namespace ombrel::runtime
