#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh), checks them with lintian
# (any error or warning fails), then installs mfixdb_VERSION_ARCH.deb with
# apt into a fresh Debian root made by debootstrap from this machine's apt
# sources, and runs tests/package/check_installed.sh there: only what the
# package installed. Skipped, with one line, where this machine cannot make
# a root (not root, no debootstrap, no mirror reached).
set -euo pipefail
cd "$(dirname "$0")/.."
start=$SECONDS
step() { echo "== $* (at $((SECONDS - start)) s)" >&2; }
version=$(sed -n 's/^project(MMFIXDatabase VERSION \([^ ]*\) .*/\1/p' CMakeLists.txt)
EXTRA_PACKAGES="lintian debootstrap ${EXTRA_PACKAGES:-}" scripts/package.sh >/dev/null
deb=out/package/mfixdb_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || { echo "test-package: no $deb" >&2; exit 1; }

step lintian
# lintian says it should not run as root; it reads the packages only.
lintian --fail-on error,warning --display-info --pedantic out/package/*.deb 2> >(grep -v 'root privileges' >&2)
echo "lintian: no findings on $(cd out/package && echo *.deb)" >&2

# The root: a minimal Debian of this machine's release, from the first
# mirror of its apt sources.
skip() { echo "test-package: skipped the installed-package test: $*" >&2; exit 0; }
[ "$(id -u)" = 0 ] || skip "making a root needs root"
command -v debootstrap >/dev/null || skip "no debootstrap"
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
# The first source of the release itself (one-line or deb822 format).
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null |
         awk -v suite="$suite" '
           $1 == "deb" { i = 2; if ($2 ~ /^\[/) while ($i !~ /\]$/) i++; if ($i ~ /\]$/ && $2 ~ /^\[/) i++
                         if ($(i + 1) == suite) { print $i; exit } }
           /^URIs:/ { uri = $2 } /^Suites:/ { for (f = 2; f <= NF; f++) if ($f == suite) found = 1 }
           /^$/ { if (found && uri) { print uri; exit } uri = ""; found = 0 }
           END { if (found && uri) print uri }' | head -1 || true)
root=$(mktemp -d /var/tmp/mfixdb-root.XXXXXX)
chmod 755 "$root"  # its / as any root's: the system's own users (man, _apt) get in
cleanup() {
  umount "$root/proc" 2>/dev/null || true
  # Only once nothing is mounted there any more.
  if ! grep -q " $root/" /proc/mounts; then rm -rf "$root"; fi
}
trap cleanup EXIT
step "a fresh $suite root from ${mirror:-?}"
debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$root.log" 2>&1 ||
  { tail -3 "$root.log" >&2; rm -f "$root.log"; skip "debootstrap $suite from ${mirror:-no mirror} failed"; }
rm -f "$root.log"
rm -f "$root"/etc/apt/sources.list
cp -r /etc/apt/sources.list /etc/apt/sources.list.d "$root/etc/apt/" 2>/dev/null || true
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
cp tests/package/check_installed.sh "$root/tmp/"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

step "apt install ./$(basename "$deb") (and man-db, bash-completion for the checks)"
quietly() {  # the output only when it fails
  "$@" >"$root/tmp/log" 2>&1 || { cat "$root/tmp/log" >&2; return 1; }
}
quietly in_root apt-get update
quietly in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends \
  "/tmp/$(basename "$deb")" man-db bash-completion
step "the checks, from the installed files"
in_root bash /tmp/check_installed.sh "$version"
echo "test-package: $((SECONDS - start)) s" >&2
