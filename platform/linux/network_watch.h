// GIO's network monitor as the program's network watch.
#pragma once

#include <memory>

#include "platform/network_watch.h"

namespace ombrel::platform {

// Main thread: the monitor reports on the context that is default when it is first asked for.
std::unique_ptr<NetworkWatch> watch_network(NetworkChanged on_change);

}  // namespace ombrel::platform
