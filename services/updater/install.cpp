/*
 * Picks the way to install an update package from its first bytes and refuses a form that does not
 * fit how the program was installed. install_package asks for a Debian package first and sends
 * everything else through detect_package_form to install_windows. A bare installer is checked
 * before anything is written; for a zip archive the check has to wait until its contents are
 * unpacked. The context supplies the callbacks that start installers and end the process, and each
 * path tests for its starter before using it.
 */
#include "services/updater/install.h"

#include <algorithm>
#include <initializer_list>
#include <system_error>

namespace ombrel::services::updater {

namespace fs = std::filesystem;

namespace {

using Fail = std::unexpected<std::string>;

// The length is compared first, so a package shorter than `head` is not read past its end.
bool starts_with(std::span<const std::uint8_t> bytes, std::initializer_list<std::uint8_t> head) {
  return bytes.size() >= head.size() && std::equal(head.begin(), head.end(), bytes.begin());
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

// Every type but Nsis counts as Msi here, so a further type would need its own case.
PackageInstaller installer_of(InstallerType type) {
  return type == InstallerType::Nsis ? PackageInstaller::Nsis : PackageInstaller::Msi;
}

std::expected<void, std::string> install_debian(std::span<const std::uint8_t> bytes,
                                                const InstallContext& context) {
  if (auto ok = check_package_form(context.bundle, PackageInstaller::Debian); !ok) return ok;
  // Calling an empty std::function throws, so a system without the tool gets an error text here
  // instead.
  if (!context.run_package_tool) return Fail(kCannotStartInstallers);
  return install_debian_package(bytes, {.version = context.version,
                                        .signature = context.signature,
                                        .allow_downgrades = context.launch.allow_downgrades,
                                        .restart = context.launch.restart,
                                        .relaunch_args = context.launch.relaunch_args,
                                        .clean_up = context.clean_up,
                                        .end_process = context.end_process,
                                        .run_package_tool = context.run_package_tool,
                                        .relaunch = context.relaunch});
}

// A Windows installer, bare or the first in a zip archive, from a fresh update folder.
std::expected<void, std::string> install_windows(std::span<const std::uint8_t> bytes,
                                                 PackageForm form, const InstallContext& context) {
  // What a zip archive installs with is known only after unpacking, so its check comes further
  // down.
  if (form != PackageForm::Zip) {
    const auto installer =
        form == PackageForm::Executable ? PackageInstaller::Nsis : PackageInstaller::Msi;
    if (auto ok = check_package_form(context.bundle, installer); !ok) return ok;
  }
  if (!context.launch_installer) return Fail(kCannotStartInstallers);
  auto directory = make_update_directory(context.temp_root, context.app_name, context.version);
  if (!directory) return Fail(directory.error());
  const InstallerStart start{context.launch, context.clean_up, context.launch_installer,
                             context.end_process};

  if (form == PackageForm::Zip) {
    if (auto ok = extract_zip(bytes, *directory); !ok) return ok;
    auto found = find_installer(*directory);
    if (!found) return Fail(kNoInstallerInArchive);
    // The archive is already unpacked here, so a refusal also has to clear the folder.
    if (auto ok = check_package_form(context.bundle, installer_of(found->second)); !ok) {
      empty_directory(*directory);
      return ok;
    }
    return start_installer(found->first, found->second, start);
  }
  // Zip has returned above, so whatever is not Executable is WindowsInstaller.
  const InstallerType type =
      form == PackageForm::Executable ? InstallerType::Nsis : InstallerType::Msi;
  auto installer = write_installer(bytes, *directory, context.app_name, context.version, type);
  if (!installer) return Fail(installer.error());
  auto started = start_installer(*installer, type, start);
  if (!started) {
    // The error_code overload reports a failed removal without throwing, and its result is ignored
    // so that the caller gets the reason the start failed.
    std::error_code ec;
    fs::remove(*installer, ec);
  }
  return started;
}

}  // namespace

std::optional<PackageForm> detect_package_form(std::span<const std::uint8_t> bytes) {
  if (starts_with(bytes, {'P', 'K', 3, 4}) || starts_with(bytes, {'P', 'K', 5, 6}) ||
      starts_with(bytes, {'P', 'K', 7, 8}) ||
      starts_with(bytes, {'P', 'K', '0', '0', 'P', 'K', 3, 4})) {
    return PackageForm::Zip;
  }
  // Two bytes decide this, and install_windows takes each bare Executable for an NSIS installer.
  if (starts_with(bytes, {'M', 'Z'})) return PackageForm::Executable;
  if (starts_with(bytes, {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    return PackageForm::WindowsInstaller;
  }
  return std::nullopt;
}

std::expected<void, std::string> check_package_form(std::optional<BundleKind> bundle,
                                                    PackageInstaller installer) {
  if (!bundle) return {};
  // Rpm and AppImage appear in no pair, so a program with either marker is refused every package.
  // A Deb program given an Msi package gets an error ending in "a Windows Installer package for a
  // program installed with the Debian package".
  const bool matches = (*bundle == BundleKind::Deb && installer == PackageInstaller::Debian) ||
                       (*bundle == BundleKind::Nsis && installer == PackageInstaller::Nsis) ||
                       (*bundle == BundleKind::Msi && installer == PackageInstaller::Msi);
  if (matches) return {};
  return Fail(std::string(kWrongPackageForm) + ": " + std::string(form_name(installer)) +
              " for a program installed with " + std::string(bundle_name(*bundle)));
}

std::expected<void, std::string> install_package(std::span<const std::uint8_t> bytes,
                                                 const InstallContext& context) {
  // A Debian package has none of the heads detect_package_form knows, so without this test it
  // would end as kInvalidBinaryFormat.
  if (is_debian_package(bytes)) return install_debian(bytes, context);
  const auto form = detect_package_form(bytes);
  if (!form) return Fail(kInvalidBinaryFormat);
  return install_windows(bytes, *form, context);
}

}  // namespace ombrel::services::updater
