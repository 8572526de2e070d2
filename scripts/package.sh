#!/usr/bin/env bash
# Builds the Debian packages with CPack: mfixdb_VERSION_ARCH.deb (the
# programs, the plug-in, the host layer, the Python package, man pages,
# completion) and mfixdb-dev_VERSION_ARCH.deb (the client layer for other
# programs), for the prefix /usr, with Debian's build flags, into
# ${PACKAGE_DIR:-out/package}; prints their paths.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${PACKAGE_BUILD_DIR:-build-package}
out=${PACKAGE_DIR:-out/package}

# Debian's build flags with all hardening, without debug information (the
# packaged files are stripped); taken at configure time, so configured anew.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all DEB_CFLAGS_MAINT_STRIP=-g DEB_CXXFLAGS_MAINT_STRIP=-g
rm -f "$build_dir/CMakeCache.txt"
EXTRA_PACKAGES="help2man dpkg-dev fakeroot file ${EXTRA_PACKAGES:-}" BUILD_DIR=$build_dir BUILD_TYPE=Release \
  CMAKE_ARGS="-DCMAKE_INSTALL_PREFIX=/usr -DMFIX_BUILD_TESTS=OFF -DMFIX_BUILD_BENCHMARKS=OFF ${CMAKE_ARGS:-}" \
  CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  scripts/setup.sh >/dev/null
mkdir -p "$out"
(cd "$build_dir" && cpack -G DEB -B "$PWD/cpack" >/dev/null)
rm -f "$out"/*.deb
mv "$build_dir"/cpack/*.deb "$out"/
ls -1 "$out"/*.deb
