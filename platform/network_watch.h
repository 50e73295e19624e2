// The system's word that the network changed.
#pragma once

#include <functional>
#include <memory>

namespace ombrel::platform {

// Reports on the main thread, while it lives, each change the system announces, with whether
// a network is now available.
class NetworkWatch {
 public:
  virtual ~NetworkWatch() = default;
};

using NetworkChanged = std::function<void(bool available)>;
using NetworkWatchFactory = std::function<std::unique_ptr<NetworkWatch>(NetworkChanged)>;

}  // namespace ombrel::platform
