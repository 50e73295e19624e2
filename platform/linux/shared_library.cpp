/*
 * Opens a library and looks up its symbols, keeping the first failure as text that stops later
 * lookups.
 */
#include "platform/linux/shared_library.h"

#include <dlfcn.h>

#include <utility>

namespace ombrel::platform {

SharedLibrary::SharedLibrary(const char* file, std::string what)
    : file_(file), what_(std::move(what)) {
  handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    failure_ = what_ + ": " + (why ? why : file);
  }
}

void* SharedLibrary::find(const char* name) {
  // After a failed open the handle is null, which dlsym takes as RTLD_DEFAULT, searching libraries
  // already loaded.
  if (!failure_.empty()) return nullptr;
  void* symbol = dlsym(handle_, name);
  if (!symbol) failure_ = what_ + ": " + file_ + " has no " + name;
  return symbol;
}

}  // namespace ombrel::platform
