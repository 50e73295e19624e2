// A system library loaded at its first use instead of linked, so that the program does not load
// it (and what it depends on) at start: opened once, never closed.
#pragma once

#include <string>
#include <type_traits>

namespace ombrel::platform {

class SharedLibrary {
 public:
  // Opens `file`; `what` begins every error ("could not set up the HTTP client").
  SharedLibrary(const char* file, std::string what);

  // Fills `function` with the library's `name`; once one is missing, the rest stay empty.
  template <class Function>
  void load(Function& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<Function>>(find(name));
  }

  // Empty when the library and every function asked for were found; otherwise why not.
  const std::string& failure() const { return failure_; }

 private:
  void* find(const char* name);

  void* handle_ = nullptr;
  const char* file_;
  std::string what_;
  std::string failure_;
};

}  // namespace ombrel::platform
