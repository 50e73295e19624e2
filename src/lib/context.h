// The application context as start-up hands it to the shell.
#pragma once

#include "src/lib/app.h"

namespace ombrel::app {

// Builds the built-in context (configuration, permission data, assets, images) and the gate
// and asset handler that use it. Cannot fail.
ShellContext make_shell_context();

}  // namespace ombrel::app
