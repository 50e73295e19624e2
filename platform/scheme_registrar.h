// Per-user registration of the program as the handler of a URL scheme. The entries are made
// by the caller; a registrar only writes, reads and deletes them.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel::platform {

// One value under HKEY_CURRENT_USER; an empty name is the key's default value.
struct RegistryValue {
  std::string key;
  std::string name;
  std::string data;
};

struct SchemeRegistration {
  std::string scheme;
  // Windows: the values to write, in order.
  std::vector<RegistryValue> registry;
  // Linux: the desktop entry file (name and text) and the MIME type it handles.
  std::string desktop_file_name;
  std::string desktop_file;
  std::string mime_type;
  // What the system runs for a link: the open command's default value, or the Exec value.
  std::string command;
};

class SchemeRegistrar {
 public:
  enum class Form { Registry, DesktopEntry };
  virtual ~SchemeRegistrar() = default;
  virtual Form form() const = 0;
  virtual std::expected<void, std::string> write(const SchemeRegistration& registration) = 0;
  virtual std::expected<void, std::string> remove(const SchemeRegistration& registration) = 0;
  // The command the system runs for a link of the scheme (the open command's default value,
  // or the Exec line), or nothing when none is registered.
  virtual std::expected<std::optional<std::string>, std::string> command(
      const SchemeRegistration& registration) = 0;
};

std::unique_ptr<SchemeRegistrar> make_scheme_registrar();

#ifndef _WIN32
// For an installed package whose desktop entry `entry` registers the schemes: writes nothing.
std::unique_ptr<SchemeRegistrar> make_packaged_scheme_registrar(std::filesystem::path entry);
#endif

}  // namespace ombrel::platform
