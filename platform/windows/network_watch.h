// The network list manager as the program's network watch.
#pragma once

#include <memory>

#include "platform/network_watch.h"

namespace ombrel::platform {

// Main thread (a single-threaded COM apartment): the manager's events arrive through its
// message loop. Null when the manager is not there (a watch is only a hastener of retries).
std::unique_ptr<NetworkWatch> watch_network(NetworkChanged on_change);

}  // namespace ombrel::platform
