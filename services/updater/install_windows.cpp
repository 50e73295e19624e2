#include "services/updater/install_windows.h"

#include <algorithm>
#include <fstream>
#include <system_error>

#include "services/updater/update_folder.h"

namespace ombrel::services::updater {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<std::string>;

}  // namespace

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

std::expected<fs::path, std::string> write_installer(std::span<const std::uint8_t> bytes,
                                                     const fs::path& directory,
                                                     std::string_view app_name,
                                                     std::string_view version, InstallerType type) {
  const fs::path installer =
      directory / path_from_utf8(std::string(app_name) + "-" + std::string(version) + "-installer" +
                                 (type == InstallerType::Nsis ? ".exe" : ".msi"));
  std::ofstream out(installer, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) return Fail("could not write " + path_utf8(installer));
  return installer;
}

std::expected<void, std::string> start_installer(const fs::path& installer, InstallerType type,
                                                 const InstallerStart& start) {
  if (start.clean_up) start.clean_up();
  const auto launch = installer_launch(type, path_utf8(installer), start.launch);
  auto started = start.launch_installer(launch.program, join_parameters(launch.parameters));
  if (!started) return Fail(started.error());
  start.end_process(0);
  return {};
}

}  // namespace ombrel::services::updater
