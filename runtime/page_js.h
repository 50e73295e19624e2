// The runtime's page-side scripts (runtime/js/), embedded at build time. A service's own page
// script lives beside the service, embedded the same way.
#pragma once

#include <string_view>

namespace ombrel::runtime::page_js {

extern const std::string_view kFlag;     // shell flag and the bridge's global object
extern const std::string_view kBridge;   // function expression; called with the settings
extern const std::string_view kMeta;     // function expression; called with the labels
extern const std::string_view kPattern;  // direct bridge pattern
// Function expression; ipc POST, then the message channel.
extern const std::string_view kTransport;
extern const std::string_view kChannels;  // the page's Channel class
extern const std::string_view kEvent;     // event listen / emit
extern const std::string_view kRelay;     // function expression; Linux isolated-world relay

}  // namespace ombrel::runtime::page_js
