// The per-user record that makes the system start the program when the user logs in: a value
// under HKCU\Software\Microsoft\Windows\CurrentVersion\Run (Windows), an XDG autostart entry
// (Linux). What the record says is made by the caller; a backend finds what it is made from and
// reads, writes and removes it. Every member touches the registry or files: workers only.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

namespace ombrel::platform {

class LoginStart {
 public:
  enum class Form { RunValue, AutostartEntry };
  virtual ~LoginStart() = default;
  virtual Form form() const = 0;
  // What the record is made from. RunValue: this executable's full path. AutostartEntry: the
  // text of the package's own desktop entry, found through XDG_DATA_DIRS, when the command it
  // runs is this program; otherwise an error saying why (a run from a build tree).
  virtual std::expected<std::string, std::string> source() = 0;
  // The record as stored (the value's data, the entry's text); nothing when there is none.
  virtual std::expected<std::optional<std::string>, std::string> read() = 0;
  // Stores `record` in place of any; an entry is written whole beside it, then renamed into
  // place, readable by all (0644).
  virtual std::expected<void, std::string> write(const std::string& record) = 0;
  // Removes the record; none is no error.
  virtual std::expected<void, std::string> remove() = 0;
};

// `name`: the Run value's name (Windows), or the desktop file id whose "<name>.desktop" is
// looked for and written (Linux).
std::unique_ptr<LoginStart> make_login_start(std::string name);

}  // namespace ombrel::platform
