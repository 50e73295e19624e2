// The geometry part of the window seam over a GtkWindow.
#pragma once

#include <memory>

#include "platform/window.h"

typedef struct _GtkWindow GtkWindow;

namespace ombrel::platform {

// Make it before the window's own "delete-event" handler is connected: the close request is
// reported first. The frame must not outlive `window`.
std::unique_ptr<WindowFrame> make_gtk_frame(GtkWindow* window);

}  // namespace ombrel::platform
