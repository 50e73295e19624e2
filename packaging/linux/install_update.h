// The root-side install of a Debian update (ombrel-install-update): reads the package and its
// signature from standard input into a folder only root can reach, checks them with the key
// built in, and only then lets apt-get install its own copy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace ombrel::packaging {

struct HelperSetup {
  // Root-only: made 0700 when missing, refused when it is anything else than a folder of ours
  // that no one else may enter. Each run makes its own folder inside and removes it again.
  std::filesystem::path state_root = "/var/cache/ombrel-desktop";
  std::string apt_get = "/usr/bin/apt-get";
  std::string dpkg_deb = "/usr/bin/dpkg-deb";
  std::string package_name = "ombrel-desktop";
  std::string pubkey;             // base64 of the minisign public key file
  std::string installed_version;  // the helper's own, shipped with the installed program
  std::uint64_t max_package = 0;  // the update ceiling
};

// One install: `args` are the helper's arguments ([--allow-downgrades] VERSION), the framing
// comes from `input_fd` (read to its end). Returns the exit status (HelperStatus, or the
// package tool's own) and writes why on `log`. Nothing of the package is left behind.
int run_install_helper(int input_fd, const std::vector<std::string>& args, const HelperSetup& setup,
                       std::ostream& log);

}  // namespace ombrel::packaging
