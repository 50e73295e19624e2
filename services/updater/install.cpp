#include "services/updater/install.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <set>
#include <system_error>

#include "base/os_random.h"
#include "platform/zip_library.h"
#include "services/updater/install_deb.h"

namespace ombrel::services::updater {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<std::string>;

bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> head) {
  return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
}

// The path's UTF-8 text and back, on both systems.
std::string utf8(const fs::path& path) {
  const auto text = path.u8string();
  return {text.begin(), text.end()};
}
fs::path from_utf8(std::string_view text) {
  return fs::path(std::u8string(text.begin(), text.end()));
}

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. Windows turns every
// name into UTF-16 and cannot take anything else.
bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i < length) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

// The parts of an archive entry's name, or nothing when it could leave the directory or name
// something else than a plain file on either system: a root, a ".." part, a drive letter or
// stream name (a ':' anywhere), or a part that Windows would trim into another name (trailing
// dots and spaces, so ".. " or "...").
std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (!valid_utf8(name)) return std::nullopt;
  if (name.find_first_of(std::string_view(":\0", 2)) != std::string_view::npos) return std::nullopt;
  std::vector<std::string> parts;
  std::string part;
  auto flush = [&] {
    if (part.empty() || part == ".") return true;
    if (part.back() == '.' || part.back() == ' ') return false;  // "..", "a.", "b "
    parts.push_back(std::move(part));
    part.clear();
    return true;
  };
  for (char c : name) {
    if (c == '/' || c == '\\') {
      if (!flush()) return std::nullopt;
      part.clear();
    } else {
      part += c;
    }
  }
  if (!flush()) return std::nullopt;
  return parts;
}

// Two names that one of the systems would take for the same file.
std::string folded(const std::vector<std::string>& parts, std::size_t count) {
  std::string key;
  for (std::size_t i = 0; i < count; ++i) {
    key += '/';
    for (char c : parts[i]) key += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  }
  return key;
}

std::string_view form_name(PackageInstaller installer) {
  switch (installer) {
    case PackageInstaller::Debian:
      return "a Debian package";
    case PackageInstaller::Nsis:
      return "an NSIS installer";
    case PackageInstaller::Msi:
      return "a Windows Installer package";
  }
  return "a package";
}

std::string_view bundle_name(BundleKind kind) {
  switch (kind) {
    case BundleKind::Deb:
      return "the Debian package";
    case BundleKind::Rpm:
      return "the RPM package";
    case BundleKind::AppImage:
      return "an AppImage";
    case BundleKind::Msi:
      return "the Windows Installer package";
    case BundleKind::Nsis:
      return "the NSIS installer";
  }
  return "another installer";
}

// Removes everything inside `directory`, which was empty before.
void empty_directory(const fs::path& directory) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

bool is_symlink_entry(const platform::ZipLibrary& zip, zip_t* archive, zip_uint64_t index) {
  zip_uint8_t os = 0;
  zip_uint32_t attributes = 0;
  if (zip.file_get_external_attributes(archive, index, 0, &os, &attributes) != 0) return true;
  if (os != ZIP_OPSYS_UNIX) return false;
  const zip_uint32_t mode = attributes >> 16;
  return (mode & 0170000) == 0120000;
}

}  // namespace

std::optional<PackageForm> detect_package_form(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {'P', 'K', 3, 4}) || starts_with(bytes, {'P', 'K', 5, 6}) ||
      starts_with(bytes, {'P', 'K', 7, 8}) ||
      starts_with(bytes, {'P', 'K', '0', '0', 'P', 'K', 3, 4})) {
    return PackageForm::Zip;
  }
  if (starts_with(bytes, {'M', 'Z'})) return PackageForm::Executable;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    return PackageForm::WindowsInstaller;
  }
  return std::nullopt;
}

std::expected<void, std::string> check_package_form(std::optional<BundleKind> bundle,
                                                    PackageInstaller installer) {
  if (!bundle) return {};
  const bool matches = (*bundle == BundleKind::Deb && installer == PackageInstaller::Debian) ||
                       (*bundle == BundleKind::Nsis && installer == PackageInstaller::Nsis) ||
                       (*bundle == BundleKind::Msi && installer == PackageInstaller::Msi);
  if (matches) return {};
  return Fail(std::string(kWrongPackageForm) + ": " + std::string(form_name(installer)) +
              " for a program installed with " + std::string(bundle_name(*bundle)));
}

std::string escape_msi_argument(std::string_view arg) {
  if (arg.empty()) return "\"\"\"\"";
  if (arg.find_first_of(" \"") == std::string_view::npos) return std::string(arg);
  std::string text;
  for (char c : arg) {
    if (c == '"') {
      text += "\"\"\"\"\"\"";
    } else {
      text += c;
    }
  }
  const std::size_t eq = text.find('=');
  if (text.front() == '-' && eq != std::string::npos) {
    return text.substr(0, eq) + "=\"\"" + text.substr(eq + 1) + "\"\"";
  }
  return "\"\"" + text + "\"\"";
}

std::string escape_nsis_argument(std::string_view arg) {
  const bool enclose = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

InstallerLaunch installer_launch(InstallerType type, const std::string& installer,
                                 const LaunchSettings& settings) {
  InstallerLaunch launch;
  auto& p = launch.parameters;
  if (type == InstallerType::Msi) {
    launch.program =
        settings.system_root ? *settings.system_root + "\\System32\\msiexec.exe" : "msiexec.exe";
    p = {"/i", "\"" + installer + "\""};
    switch (settings.mode) {
      case InstallMode::BasicUi:
        p.push_back("/qb+");
        break;
      case InstallMode::Quiet:
        p.push_back("/quiet");
        break;
      case InstallMode::Passive:
        p.push_back("/passive");
        break;
    }
    p.push_back("/promptrestart");
    p.insert(p.end(), settings.installer_args.begin(), settings.installer_args.end());
    if (settings.restart) {
      p.push_back("AUTOLAUNCHAPP=True");
      std::string args;
      for (const auto& arg : settings.relaunch_args) {
        if (!args.empty()) args += ' ';
        args += escape_msi_argument(arg);
      }
      p.push_back("LAUNCHAPPARGS=\"" + args + "\"");
    }
    return launch;
  }
  launch.program = installer;
  if (settings.mode == InstallMode::Quiet) p.push_back("/S");
  if (settings.mode == InstallMode::Passive) p.push_back("/P");
  p.push_back("/UPDATE");
  if (settings.restart) {
    if (settings.mode != InstallMode::BasicUi) p.push_back("/R");
    p.push_back("/ARGS");
    for (const auto& arg : settings.relaunch_args) p.push_back(escape_nsis_argument(arg));
  }
  p.insert(p.end(), settings.installer_args.begin(), settings.installer_args.end());
  return launch;
}

std::string join_parameters(const std::vector<std::string>& parameters) {
  std::string out;
  for (const auto& p : parameters) {
    if (!out.empty()) out += ' ';
    out += p;
  }
  return out;
}

std::expected<fs::path, std::string> make_update_directory(const fs::path& parent,
                                                           std::string_view app_name,
                                                           std::string_view version) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  const std::string stem = std::string(app_name) + "-" + std::string(version) + "-updater-";
  for (int attempt = 0; attempt < 64; ++attempt) {
    std::string name = stem;
    while (name.size() < stem.size() + 6) {
      std::array<std::uint8_t, 16> random{};
      if (auto ok = base::os_random(random); !ok) return Fail(ok.error());
      for (std::uint8_t r : random) {
        // 248 = 4 * 62: no bias.
        if (r < 248 && name.size() < stem.size() + 6) name += kAlphabet[r % 62];
      }
    }
    const fs::path path = parent / from_utf8(name);
    std::error_code error;
    if (fs::create_directory(path, error)) return path;
    if (error) return Fail(error.message());
    // The name exists already: draw again.
  }
  return Fail("could not find a free name for the update directory");
}

std::expected<void, std::string> extract_zip(std::span<const std::uint8_t> bytes,
                                             const fs::path& directory,
                                             const ArchiveLimits& limits) {
  auto library = platform::zip_library();
  if (!library) return Fail(library.error());
  const platform::ZipLibrary& zip = **library;
  zip_error_t error;
  zip.error_init(&error);
  zip_source_t* source = zip.source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip.error_strerror(&error);
    zip.error_fini(&error);
    return Fail(text);
  }
  zip_t* opened = zip.open_from_source(source, ZIP_RDONLY, &error);
  if (opened == nullptr) {
    zip.source_free(source);
    std::string text = zip.error_strerror(&error);
    zip.error_fini(&error);
    return Fail(text);
  }
  zip.error_fini(&error);
  std::unique_ptr<zip_t, decltype(zip.discard)> archive(opened, zip.discard);

  const zip_int64_t count = zip.get_num_entries(archive.get(), 0);
  if (count < 0) return Fail(kInvalidArchive);
  if (static_cast<std::uint64_t>(count) > limits.max_entries) {
    return Fail(std::string(kArchiveTooLarge) + ": more than " +
                std::to_string(limits.max_entries) + " entries");
  }
  // Check every entry, and the whole by the sizes the entries declare, before writing anything.
  struct Planned {
    std::vector<std::string> parts;
    bool is_dir;
    std::uint64_t size;
  };
  std::vector<Planned> entries;
  std::set<std::string> files, folders;
  std::uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip.get_name(archive.get(), i, ZIP_FL_ENC_RAW);
    if (name == nullptr) return Fail(kInvalidArchive);
    const std::string_view text(name);
    auto parts = safe_parts(text);
    if (!parts || is_symlink_entry(zip, archive.get(), i)) return Fail(kInvalidArchive);
    const bool is_dir = text.ends_with('/') || text.ends_with('\\');
    if (parts->empty() && !is_dir) return Fail(kInvalidArchive);
    zip_stat_t stat;
    zip.stat_init(&stat);
    if (zip.stat_index(archive.get(), i, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
      return Fail(kInvalidArchive);
    }
    const std::uint64_t size = is_dir ? 0 : stat.size;
    if (size > limits.max_bytes - declared) {
      return Fail(std::string(kArchiveTooLarge) + ": more than " +
                  std::to_string(limits.max_bytes) + " bytes expanded");
    }
    declared += size;
    // One name for one thing: no file twice, no file where a folder goes or the reverse.
    for (std::size_t n = 1; n < parts->size() + (is_dir ? 1 : 0); ++n) {
      const std::string folder = folded(*parts, n);
      if (files.contains(folder)) return Fail(kInvalidArchive);
      folders.insert(folder);
    }
    if (!is_dir) {
      const std::string file = folded(*parts, parts->size());
      if (folders.contains(file) || !files.insert(file).second) return Fail(kInvalidArchive);
    }
    entries.push_back({std::move(*parts), is_dir, size});
  }

  // Whatever fails from here removes what was written.
  auto failed = [&](std::string text) {
    empty_directory(directory);
    return Fail(std::move(text));
  };
  std::vector<char> buffer(1 << 16);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto& [parts, is_dir, size] = entries[static_cast<std::size_t>(i)];
    fs::path target = directory;
    for (const auto& part : parts) target /= from_utf8(part);
    std::error_code ec;
    if (is_dir) {
      fs::create_directories(target, ec);
      if (ec) return failed(ec.message());
      continue;
    }
    fs::create_directories(target.parent_path(), ec);
    if (ec) return failed(ec.message());
    // Nothing in a fresh directory may be written twice (or through what is already there).
    if (fs::exists(fs::symlink_status(target, ec))) return failed(kInvalidArchive);
    std::unique_ptr<zip_file_t, decltype(zip.fclose)> file(zip.fopen_index(archive.get(), i, 0),
                                                           zip.fclose);
    if (!file) return failed(zip.strerror(archive.get()));
    std::string error;
    {
      std::ofstream out(target, std::ios::binary);
      if (!out) return failed("could not create " + utf8(target));
      // The declared size is a promise the data has to keep, whatever the archive says elsewhere.
      std::uint64_t written = 0;
      for (;;) {
        const zip_int64_t n = zip.fread(file.get(), buffer.data(), buffer.size());
        if (n < 0) {
          error = zip.file_strerror(file.get());
          break;
        }
        if (n == 0) break;
        written += static_cast<std::uint64_t>(n);
        if (written > size) {
          error = kInvalidArchive;
          break;
        }
        out.write(buffer.data(), n);
        if (!out) break;
      }
      if (error.empty()) out.close();
      if (error.empty() && !out) error = "could not write " + utf8(target);
    }
    // Closed first: an open file cannot be removed on Windows.
    if (!error.empty()) return failed(std::move(error));
  }
  return {};
}

std::optional<std::pair<fs::path, InstallerType>> find_installer(const fs::path& directory) {
  std::vector<fs::path> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(directory, ec)) {
    if (entry.is_regular_file(ec)) names.push_back(entry.path());
  }
  std::sort(names.begin(), names.end());
  for (const auto& path : names) {
    const auto ext = path.extension();
    if (ext == ".exe") return std::pair{path, InstallerType::Nsis};
    if (ext == ".msi") return std::pair{path, InstallerType::Msi};
  }
  return std::nullopt;
}

std::expected<void, std::string> install_package(std::span<const std::uint8_t> bytes,
                                                 const InstallContext& context) {
  if (is_debian_package(bytes)) {
    if (auto ok = check_package_form(context.bundle, PackageInstaller::Debian); !ok) return ok;
    return install_debian_package(bytes, context);
  }
  const auto form = detect_package_form(bytes);
  if (!form) return Fail(kInvalidBinaryFormat);
  if (*form != PackageForm::Zip) {
    const auto installer =
        *form == PackageForm::Executable ? PackageInstaller::Nsis : PackageInstaller::Msi;
    if (auto ok = check_package_form(context.bundle, installer); !ok) return ok;
  }
  if (!context.launch_installer) return Fail(kCannotStartInstallers);
  auto directory = make_update_directory(context.temp_root, context.app_name, context.version);
  if (!directory) return Fail(directory.error());

  fs::path installer;
  InstallerType type = InstallerType::Nsis;
  bool written_by_us = false;
  if (*form == PackageForm::Zip) {
    if (auto ok = extract_zip(bytes, *directory); !ok) return ok;
    auto found = find_installer(*directory);
    if (!found) return Fail(kNoInstallerInArchive);
    if (auto ok = check_package_form(context.bundle, found->second == InstallerType::Nsis
                                                         ? PackageInstaller::Nsis
                                                         : PackageInstaller::Msi);
        !ok) {
      empty_directory(*directory);
      return ok;
    }
    installer = found->first;
    type = found->second;
  } else {
    type = *form == PackageForm::Executable ? InstallerType::Nsis : InstallerType::Msi;
    installer = *directory / from_utf8(context.app_name + "-" + context.version + "-installer" +
                                       (type == InstallerType::Nsis ? ".exe" : ".msi"));
    std::ofstream out(installer, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return Fail("could not write " + utf8(installer));
    written_by_us = true;
  }

  if (context.clean_up) context.clean_up();
  const auto launch = installer_launch(type, utf8(installer), context.launch);
  auto started = context.launch_installer(launch.program, join_parameters(launch.parameters));
  if (started) {
    context.end_process(0);
    return {};
  }
  if (written_by_us) {
    std::error_code ec;
    fs::remove(installer, ec);
  }
  return Fail(started.error());
}

}  // namespace ombrel::services::updater
