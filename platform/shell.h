// Handing addresses, files and folders to the operating system.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace ombrel::platform {

class Shell {
 public:
  virtual ~Shell() = default;
  // Opens `target` (an address or a file) with its default handler; returns once started.
  virtual std::expected<void, std::string> open_default(std::string_view target) = 0;
  // Opens the absolute directory `path` in the file manager.
  virtual std::expected<void, std::string> open_folder(std::string_view path) = 0;
  // Starts `program` with `argument` as its one parameter.
  virtual std::expected<void, std::string> launch(std::string_view program,
                                                  std::string_view argument) = 0;
};

}  // namespace ombrel::platform
