// The page-side scripts of runtime/js/, embedded at build time.
#pragma once

#include <string_view>

namespace ombrel::runtime::page_js {

extern const std::string_view kFlag;     // shell flag and the bridge's global object
extern const std::string_view kBridge;   // function expression; called with the settings
extern const std::string_view kMeta;     // function expression; called with the labels
extern const std::string_view kPattern;  // direct bridge pattern
extern const std::string_view
    kTransport;                        // function expression; ipc POST, then the message channel
extern const std::string_view kCore;   // channels
extern const std::string_view kEvent;  // event listen / emit
extern const std::string_view kRelay;  // function expression; Linux isolated-world relay
// Service page scripts, added after the bundle by their services.
extern const std::string_view kNotification;  // the page's Notification replacement
extern const std::string_view kOpener;        // the link interceptor

}  // namespace ombrel::runtime::page_js
