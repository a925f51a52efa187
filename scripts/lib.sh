# Shared helpers for run.sh and the scripts beside this file. Sourced, not run.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
JOBS=$(nproc 2>/dev/null || echo 2)

say() { printf '==> %s\n' "$*" >&2; }
die() { printf 'run.sh: %s\n' "$*" >&2; exit 1; }

# True when every named Debian package is installed.
have_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || return 1
  done
}

# Runs a command as root: directly when we are root, through sudo otherwise.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"
  elif command -v sudo >/dev/null 2>&1; then sudo "$@"
  else return 1
  fi
}

APT_UPDATED=${APT_UPDATED:-}
apt_update_once() {
  [ -n "$APT_UPDATED" ] && return 0
  as_root apt-get update -q >&2 || return 1
  APT_UPDATED=1
}

# Installs the missing packages among those named, or fails with a message
# that lists them. A first argument --no-install-recommends installs only
# what they depend on.
ensure_packages() {
  local options=() missing=() p
  if [ "${1:-}" = --no-install-recommends ]; then options+=("$1"); shift; fi
  for p in "$@"; do have_packages "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  if ! command -v apt-get >/dev/null 2>&1; then
    die "missing packages: ${missing[*]} (install them with your package manager)"
  fi
  say "installing ${missing[*]}"
  if ! { apt_update_once && as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${options[@]}" "${missing[@]}" >&2; }; then
    die "could not install: ${missing[*]}; install them as root (apt-get install ${missing[*]}) and try again"
  fi
}

# What the native build needs.
NATIVE_PACKAGES=(build-essential cmake pkg-config libpng-dev libgtest-dev libgmock-dev libbenchmark-dev frei0r-plugins-dev)

native_build() {
  ensure_packages "${NATIVE_PACKAGES[@]}"
  cmake --preset default >&2
  cmake --build --preset default -j "$JOBS" >&2
}

# What the 32-bit Windows module needs (preset windows-x86), and Wine to run
# its tests; wine32 is an i386 package.
WINDOWS_PACKAGES=(cmake g++-mingw-w64-i686)
WINE_PACKAGES=(wine wine32)

# Lets apt install packages of architecture ARCH (i386, arm64) beside the
# machine's own: ensure_architecture ARCH WHAT-FOR.
ensure_architecture() {
  command -v dpkg >/dev/null 2>&1 || return 1
  [ "$(dpkg --print-architecture)" = "$1" ] && return 0
  dpkg --print-foreign-architectures | grep -qx "$1" && return 0
  say "enabling the $1 architecture (for $2)"
  as_root dpkg --add-architecture "$1" || return 1
  APT_UPDATED=
}

# Lets apt install i386 packages on a 64-bit Debian or Ubuntu.
ensure_i386_architecture() { ensure_architecture i386 wine32; }

windows_build() {
  ensure_packages "${WINDOWS_PACKAGES[@]}"
  cmake --preset windows-x86 >&2
  cmake --build --preset windows-x86 -j "$JOBS" "$@" >&2
}

# What the 64-bit ARM Linux cross build needs (preset linux-aarch64): the
# cross compiler, the target's libraries from the arm64 architecture, frei0r.h
# (the same for every architecture) and qemu's user-mode emulator to run what
# it builds.
AARCH64_PACKAGES=(cmake g++-aarch64-linux-gnu libpng-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64 libbenchmark-dev:arm64 frei0r-plugins-dev)
QEMU_PACKAGES=(qemu-user)

# True when qemu-aarch64 (from qemu-user or qemu-user-static) is there.
have_qemu_aarch64() {
  command -v qemu-aarch64 >/dev/null 2>&1 || command -v qemu-aarch64-static >/dev/null 2>&1
}

aarch64_build() {
  cmake --preset linux-aarch64 >&2
  cmake --build --preset linux-aarch64 -j "$JOBS" "$@" >&2
}
