// Start at login: the page turns it on or off and asks whether it is on; the record itself is
// the system's (platform/login_start.h), made here from what the backend finds.
#pragma once

#include <cstddef>
#include <memory>

#include "platform/event_loop.h"
#include "platform/login_start.h"
#include "runtime/command.h"
#include "runtime/service.h"
#include "services/login_start/login_record.h"

namespace ombrel::services::login_start {

inline constexpr char kServiceId[] = "login-start";
// Calls waiting for the worker past this are refused at once.
inline constexpr std::size_t kMaxWaiting = 16;
inline constexpr char kTooManyWaiting[] = "too many start-at-login calls waiting";

struct Settings {
  std::shared_ptr<platform::LoginStart> store;
  platform::EventLoop* loop = nullptr;  // the record's work runs on its workers
};

// set_enabled {enabled: bool} -> null; is_enabled -> bool. Answered from a worker, in order.
runtime::CommandTable commands(Settings settings);

runtime::ServiceFactory factory(Settings settings);

}  // namespace ombrel::services::login_start
