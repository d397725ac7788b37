# Sourced by the install scripts: installs Debian packages that are missing,
# as root or through sudo, updating the package lists once per run.
#   ensure_packages TAG PACKAGE...   (TAG names the caller in messages)
# A package named NAME:i386 adds the i386 architecture first.

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; return; fi
  command -v sudo >/dev/null || { echo "$apt_tag: need root for: $*" >&2; return 1; }
  sudo "$@"
}

# The test command runs stages side by side, and each may install what it
# needs: their apt runs take turns instead of failing on apt's own lock.
apt_lock=${TMPDIR:-/tmp}/shiori-apt.lock
as_root_apt() {
  as_root flock "$apt_lock" env DEBIAN_FRONTEND=noninteractive "$@"
}

apt_updated=${apt_updated:-}
apt_update() {
  [ -n "$apt_updated" ] && return 0
  as_root_apt apt-get update -qq && apt_updated=1
}

ensure_packages() {
  apt_tag=$1; shift
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  for p in "${missing[@]}"; do
    case $p in
      *:i386) dpkg --print-foreign-architectures | grep -qx i386 || { as_root_apt dpkg --add-architecture i386; apt_updated=; } ;;
    esac
  done
  apt_update
  as_root_apt apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}
