// What a WebKitGTK load error says about its cause.
#pragma once

#include <glib.h>

#include "platform/webview.h"

namespace ombrel::platform {

LoadFailure classify_load_error(const GError* error);

}  // namespace ombrel::platform
