# Sourced by the interpreter build scripts: fetches one pinned version of a
# Debian source package from any suite, without touching the system's apt
# set-up.  Package lists live in a private apt state under the cache folder,
# and the only source entry is the one suite asked for, checked against
# Debian's archive keyring.
#   fetch_debian_source PACKAGE VERSION SUITE DEST_DIR
# unpacks PACKAGE=VERSION (its patches applied) into DEST_DIR and prints the
# path of the unpacked tree.  Needs dpkg-dev (dpkg-source) and apt.

debian_source_state() {
  local suite=$1
  local root=${SHIORI_APT_STATE:-${XDG_CACHE_HOME:-$HOME/.cache}/shiori-ruby/apt}/$suite
  mkdir -p "$root/lists/partial" "$root/cache/archives/partial" "$root/sources.list.d" &&
  cat > "$root/sources.list.d/$suite.sources" <<EOF &&
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  echo "$root"
}

debian_source_apt() {
  local root=$1; shift
  # The private folders are the caller's, which apt's own user may not read.
  local sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(-o APT::Sandbox::User=root)
  apt-get -qq "${sandbox[@]}" \
    -o Dir::State::Lists="$root/lists" \
    -o Dir::Cache="$root/cache" \
    -o Dir::Etc::SourceList=/dev/null \
    -o Dir::Etc::SourceParts="$root/sources.list.d" \
    -o Debug::NoLocking=1 \
    "$@"
}

fetch_debian_source() {
  local package=$1 version=$2 suite=$3 dest=$4 root tree lock
  root=$(debian_source_state "$suite") || return 1
  # Two interpreter builds may fetch from one suite at once: they take turns
  # with its private lists, which apt itself does not lock here.
  exec {lock}>"$root/.lock" && flock "$lock" || return 1
  # The suite's lists are fetched once; a version they lack refetches them.
  if ! debian_source_apt "$root" showsrc "$package" 2>/dev/null | grep -qx "Version: $version"; then
    debian_source_apt "$root" update || { echo "apt-get update for $suite failed" >&2; return 1; }
  fi
  mkdir -p "$dest" &&
  (cd "$dest" && debian_source_apt "$root" source "$package=$version" >&2) || {
    echo "apt-get source $package=$version from $suite failed" >&2; return 1; }
  exec {lock}>&-
  tree=$(find "$dest" -mindepth 1 -maxdepth 1 -type d -name "$package-*" | head -n 1)
  [ -n "$tree" ] || { echo "apt-get source left no $package folder" >&2; return 1; }
  echo "$tree"
}
