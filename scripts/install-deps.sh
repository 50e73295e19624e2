#!/usr/bin/env bash
# Installs the Debian packages Ombrel desktop needs: `install-deps.sh demo` only those the Linux
# demo needs (scripts/run.sh: the program built and shown, under Xvfb without a display);
# without an argument every one the build, the tests and the Windows cross build need.
# Idempotent; run as root. Set OMBREL_SKIP_DEPS=1 to skip (e.g. on a prepared machine).
set -euo pipefail
[ "${OMBREL_SKIP_DEPS:-0}" = 1 ] && exit 0
set_name=${1:-all}
case "$set_name" in demo | all) ;; *) echo "usage: install-deps.sh [demo]" >&2; exit 2 ;; esac

# The Linux demo: build the program, serve the demo page, show it (under Xvfb when there is no
# display) and take its screenshot.
demo_packages=(
  cmake ninja-build g++ pkg-config
  # portable core
  nlohmann-json3-dev libidn2-dev libbrotli-dev libsodium-dev libzip-dev libpng-dev
  libcurl4-openssl-dev
  # linux backend
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libsecret-1-dev
  glib-networking
  # the demo server and its certificate; display-less runs: X server, private session bus
  # and keyring, the screenshot
  nodejs openssl curl xvfb xauth dbus dbus-bin dbus-x11 gnome-keyring libglib2.0-bin imagemagick
  # opening links where no handler is registered: xdg-open (and through it $BROWSER)
  xdg-utils
  # a Korean font: the shell's own pages (the offline page) read in screenshots
  fonts-nanum
)

# Everything else: tests, tools, the Windows cross build, the packages and the release run.
rest_packages=(
  # toolchain (clang 16: libFuzzer for the fuzz targets)
  git clang-format python3 ccache clang-16 libclang-rt-16-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # the web view's media: capture and playback (camera, microphone, speakers, common codecs),
  # and the ICE and webrtcbin pieces a WebKitGTK built with WebRTC carries its calls on
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
  gstreamer1.0-nice gstreamer1.0-pulseaudio gstreamer1.0-alsa gstreamer1.0-pipewire
  # the Secret Service stand-in of the store tests (Gio from Python)
  python3-gi gir1.2-glib-2.0
  # reading window properties (WM_CLASS, _NET_STARTUP_ID) in the end-to-end tests
  x11-utils
  # a headless Wayland compositor for the end-to-end tests
  weston
  # end-to-end tests: input and window checks
  libx11-dev libxtst-dev
  # windows cross build, run under wine
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev wine wine64
  # the Windows installer
  nsis
  # cross-building brotli, libsodium and libzip from their Debian sources
  dpkg-dev autoconf automake libtool
  # update signatures and MSI installers: minisign vectors, Windows Installer packages (wixl
  # builds them, msitools reads them back: msiinfo, msibuild)
  minisign wixl msitools
  # the release tool reads a package's own version: Debian packages (libarchive) and Windows
  # Installer packages (libmsi); Authenticode signatures of the Windows binaries
  libarchive-dev libmsi-dev osslsigncode
  # the Debian package: its checks (dpkg-dev above gives dpkg-shlibdeps), and the menu
  # database whose trigger makes its entry the handler of ombrel: links
  lintian appstream desktop-file-utils
  # the release run end to end: the update server, and the administrator's consent asked the
  # way a desktop asks it (pkexec, polkitd; a system bus of the run's own)
  nginx-light pkexec polkitd iproute2
  # the install helper's polkit policy, checked to be well-formed
  libxml2-utils
)

packages=("${demo_packages[@]}")
[ "$set_name" = all ] && packages+=("${rest_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "missing Debian packages: ${missing[*]}" >&2
    echo "install them as root: sudo bash scripts/install-deps.sh${1:+ $1}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
