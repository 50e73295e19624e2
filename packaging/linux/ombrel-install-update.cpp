// ombrel-install-update: the root side of a Debian update.
//
// Installed root-owned, mode 0755, as /usr/libexec/ombrel-desktop/ombrel-install-update. The
// program starts it as
//   /usr/bin/pkexec --disable-internal-agent /usr/libexec/ombrel-desktop/ombrel-install-update
//       [--allow-downgrades] VERSION
// under the polkit action app.ombrel.desktop.install-update
// (/usr/share/polkit-1/actions/app.ombrel.desktop.install-update.policy), and writes on its
// standard input, with nothing after it:
//   "ombrel-update/1\n"                     16 bytes
//   signature length                         4 bytes, big-endian, 1 to 16384
//   signature                                base64 of the minisign signature file, as the
//                                            update manifest carries it
//   package length                           8 bytes, big-endian, 1 to the update ceiling
//   package                                  the .deb's bytes
// As root it reads all of it into memory, checks the signature with the key built in here and
// that the signature names VERSION, refuses a VERSION not newer than its own (the installed
// one) unless --allow-downgrades, writes the bytes into a fresh 0700 folder of its own under
// /var/cache/ombrel-desktop, checks with dpkg-deb that the package is ombrel-desktop at
// VERSION, runs /usr/bin/apt-get install -y [--allow-downgrades] on that copy with a clean
// environment, removes its folder and ends with apt-get's status. Its own refusals end with
// 64 (arguments), 65 (framing), 66 (too large), 67 (signature), 68 (version or package name),
// 69 (not newer), 70 (its own failure), 71 (apt-get ended by a signal or with one of these).
// Nothing the calling user can write is ever read as root, so replacing or linking any file
// of theirs at any moment changes nothing that is installed.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ombrel/build_settings.h"
#include "ombrel/version.h"
#include "packaging/linux/install_update.h"

int main(int argc, char** argv) {
  ::umask(077);
  if (::chdir("/") != 0) return 70;
  ombrel::packaging::HelperSetup setup;
  setup.pubkey = ombrel::settings::kUpdaterPubkey;
  setup.installed_version = ombrel::version::kText;
  setup.max_package = ombrel::settings::kUpdateMaxBytes;
  if constexpr (ombrel::settings::kTestBuild) {
    // Test builds only, and never through pkexec (which clears the environment): the test's
    // key, a folder of the test's and stand-ins for the package tools.
    auto take = [](const char* name, auto& into) {
      if (const char* value = std::getenv(name)) into = value;
    };
    take("OMBREL_TEST_UPDATER_PUBKEY", setup.pubkey);
    take("OMBREL_TEST_INSTALL_ROOT", setup.state_root);
    take("OMBREL_TEST_APT_GET", setup.apt_get);
    take("OMBREL_TEST_DPKG_DEB", setup.dpkg_deb);
    take("OMBREL_TEST_INSTALLED_VERSION", setup.installed_version);
  }
  return ombrel::packaging::run_install_helper(0, std::vector<std::string>(argv + 1, argv + argc),
                                               setup, std::cerr);
}
