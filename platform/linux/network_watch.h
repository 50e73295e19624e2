// GIO's network monitor as the program's network watch.
#pragma once

#include <memory>

#include "platform/network_watch.h"

namespace ombrel::platform {

// Main thread; reports on the main loop once the monitor is made (on a worker).
std::unique_ptr<NetworkWatch> watch_network(NetworkChanged on_change);

}  // namespace ombrel::platform
