#!/usr/bin/env bash
# Builds a native Linux CRuby with a shared libruby from Debian's own source
# package, for building and testing the module against an interpreter other
# than the system's, and caches the installed tree outside the clone:
#   ${SHIORI_RUBY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/shiori-ruby}/linux-<version>/
# with bin/ruby, lib/libruby.so.X.Y and lib/pkgconfig/ruby-X.Y.pc.
#   scripts/linux-ruby.sh 3.4     (ruby3.4 3.4.5-1~exp1 from experimental)
#   scripts/linux-ruby.sh 3.3     (ruby3.3 3.3.8-2 from trixie)
# The tree is built for its place in the cache (the .pc file and libruby's
# own paths name it), so it is not moved afterwards.
#
# A complete tree of the pinned version is reused.  Otherwise the source is
# fetched through a private apt state (scripts/lib/debian-source.sh), built
# and installed in a temporary folder, and moved into place only when whole.  The last line printed is the tree's path.  A failing step
# prints one line naming the step and why, and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/apt.sh
. scripts/lib/debian-source.sh
. scripts/lib/interpreter-build.sh
builder=linux-ruby

case ${1:-} in
  3.4) package=ruby3.4 version=3.4.5-1~exp1 suite=experimental ;;
  3.3) package=ruby3.3 version=3.3.8-2 suite=trixie ;;
  *) echo "usage: $0 3.4|3.3" >&2; exit 2 ;;
esac
minor=$1
cache_root=${SHIORI_RUBY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/shiori-ruby}
tree=$cache_root/linux-$version
jobs=${JOBS:-$(nproc)}

# What a usable tree holds.
complete() {
  tree_complete "$1" bin/ruby "lib/libruby.so.$minor" "lib/pkgconfig/ruby-$minor.pc" \
    "lib/ruby/$minor.0/json.rb" "lib/ruby/$minor.0/x86_64-linux/rbconfig.rb"
}

if complete "$tree"; then
  echo "$tree"
  exit 0
fi

make_work

fetch_source() {
  local src
  src=$(fetch_debian_source "$package" "$version" "$suite" "$work") &&
  # Debian's patches touch configure.ac.
  (cd "$src" && autoconf -o configure) &&
  ln -s "$src" "$work/src"
}

configure_ruby() {
  mkdir -p "$work/build" && cd "$work/build" &&
  "$work/src/configure" --prefix="$tree" --enable-shared --disable-install-doc \
    --with-baseruby=/usr/bin/ruby
}

install_ruby() {
  make -C "$work/build" install DESTDIR="$work/dest" &&
  local root=$work/dest$tree &&
  echo "$version" > "$root/.shiori-ruby-version" &&
  complete "$root" || { echo "the installed tree lacks files a shared Ruby needs"; return 1; }
}

step "install the build tools" ensure_packages linux-ruby \
  dpkg-dev debian-archive-keyring autoconf make gcc ruby bison \
  libssl-dev libyaml-dev libffi-dev zlib1g-dev libgmp-dev
step "fetch $package=$version from $suite" fetch_source
step "configure" configure_ruby
step "make" make -C "$work/build" -j "$jobs"
step "make install" install_ruby
step "move into $tree" move_tree_into_place "$work/dest$tree"
echo "$tree"
