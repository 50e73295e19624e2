#!/usr/bin/env bash
# Builds everything and runs every test: Linux (unit, backend, end to end under Xvfb; the
# Debian package checked, installed, run and removed; again under the sanitizers; a short run
# of every fuzz target) and the portable core cross-built for Windows, run under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh  # everything: the demo set and the rest
bash scripts/install-npm.sh
# The build folders compile mostly the same sources with the same flags: without the folder in
# ccache's hash (its paths are relative to the source tree already), the test build reuses the
# objects of the production build instead of compiling them again.
export CCACHE_NOHASHDIR=1

cmake --preset linux >/dev/null
cmake --build --preset linux
ctest --preset linux -j2

# The test build: the web app host is the local HTTPS test server; runs the end-to-end tests.
cmake --preset linux-test >/dev/null
cmake --build --preset linux-test --target ombrel-e2e
ctest --preset linux-test -R '^e2e_' --output-on-failure

# The Debian package, made from the production build above (its copy of the program carries
# the deb marker; the release build `linux-deb` makes the same package without the thread
# checks): lintian, appstreamcli, then installed, run against the demo, removed with --purge
# and checked gone (as root, about two minutes).
cmake --build --preset linux --target ombrel-deb
tests/linux/deb_test.sh "$(cat build/linux/packaging/linux/deb-path.txt)" \
  build/linux/deb-test-artefacts

# The release end to end: the tree's version and the next one built as packages with a key
# made for the run (ccache gives the production build's objects back), the newer one signed and
# described by ombrel-release and served by nginx; the older one installed, its page updating
# it through pkexec, polkitd and apt-get; then purged. As root, in private mount, PID and
# network namespaces.
tests/linux/release_test.sh build/linux/release-test-artefacts

# Sanitizers: the unit, backend and end-to-end tests built with AddressSanitizer and
# UndefinedBehaviorSanitizer (any report fails), then every fuzz target for 25 s from its seeds.
cmake --preset linux-asan >/dev/null
cmake --build --preset linux-asan
ctest --preset linux-asan -j2 -E '^e2e_'
# The shell, instance and media runs hold timings (forged-call log rate, save debounce, a
# hidden-window wait) that the sanitized program misses; they run with
# `ctest --preset linux-asan -R '^e2e_'`, with no sanitizer report.
ctest --preset linux-asan -R '^e2e_(updater|notify|downloads)$'
OMBREL_SKIP_DEPS=1 bash scripts/fuzz.sh 25 --smoke

# Windows: the portable core, the shell (its scripted-page build) and the installer, under Wine.
bash scripts/build-mingw-deps.sh
bash scripts/restore-webview2.sh
cmake --preset windows >/dev/null
cmake --build --preset windows
ctest --preset windows -j2
