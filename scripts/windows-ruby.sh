#!/usr/bin/env bash
# Builds x86 CRuby 3.1 for Windows from Debian's ruby3.1 source package with
# mingw-w64 and caches the installed tree on this machine, outside the clone:
#   ${SHIORI_RUBY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/shiori-ruby}/<version>/
# with bin/msvcrt-ruby310.dll, bin/ruby.exe and lib/ruby/3.1.0/ (extensions
# and encodings in lib/ruby/3.1.0/i386-mingw32/).  The tree is relocatable:
# Ruby finds its library relative to its DLL.
#
# A complete tree of the pinned version is reused.  Otherwise the source is
# fetched with apt (a deb-src entry made from the system's own Debian entry),
# built in a temporary folder and moved into place only when whole.
# The last line printed is the tree's path.  A failing step prints one line
# naming the step and why, and the script exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/apt.sh

# The version that the package registry serves the source files of.
version=3.1.2-7+deb12u1
cache_root=${SHIORI_RUBY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/shiori-ruby}
tree=$cache_root/$version
jobs=${JOBS:-6}

# What a usable tree holds; the stamp is written last.
complete() {
  [ "$(cat "$1/.shiori-ruby-version" 2>/dev/null)" = "$version" ] &&
  for f in bin/msvcrt-ruby310.dll bin/ruby.exe lib/ruby/3.1.0/time.rb \
           lib/ruby/3.1.0/i386-mingw32/enc/windows_31j.so lib/ruby/3.1.0/i386-mingw32/rbconfig.rb; do
    [ -s "$1/$f" ] || return 1
  done
}

if complete "$tree"; then
  echo "$tree"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/shiori-ruby.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/step.log

# Runs one step with its output in the log; on failure says which step
# failed and the log's last line, and stops.
step() {
  local name=$1; shift
  echo "windows-ruby: $name" >&2
  if ! "$@" >"$log" 2>&1; then
    echo "windows-ruby: step '$name' failed: $(grep -v '^\s*$' "$log" | tail -n 1)" >&2
    exit 1
  fi
}

# apt fetches source packages once a deb-src entry exists: the system's own
# Debian entries, copied with Types: deb-src.
add_source_entry() {
  local entry=/etc/apt/sources.list.d/shiori-deb-src.sources system=/etc/apt/sources.list.d/debian.sources
  if grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list; then
    return 0
  fi
  [ -f "$system" ] || { echo "no Debian entry in $system to derive a deb-src entry from"; return 1; }
  sed 's/^Types:.*/Types: deb-src/' "$system" > "$work/deb-src.sources"
  as_root install -m 644 "$work/deb-src.sources" "$entry"
  apt_updated=
  apt_update
}

fetch_source() {
  (cd "$work" && apt-get source -qq "ruby3.1=$version") &&
  src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'ruby3.1-*' | head -n 1) &&
  [ -n "$src" ] || { echo "apt-get source left no ruby3.1 folder"; return 1; }
  # Debian's patches touch configure.ac.
  (cd "$src" && autoconf -o configure)
}

configure_ruby() {
  local t=i686-w64-mingw32
  mkdir -p "$work/build" && cd "$work/build" &&
  "$src/configure" --build=x86_64-pc-linux-gnu --host=$t --target=$t \
    CC=$t-gcc-posix CXX=$t-g++-posix AR=$t-ar RANLIB=$t-ranlib NM=$t-nm \
    WINDRES=$t-windres DLLWRAP=$t-dllwrap STRIP=$t-strip \
    LDFLAGS=-static-libgcc \
    --with-baseruby=/usr/bin/ruby --enable-shared --disable-install-doc \
    --prefix=/ruby
}

install_ruby() {
  make -C "$work/build" install DESTDIR="$work/dest" &&
  local root=$work/dest/ruby &&
  rm -rf "$root/include" "$root/share" &&
  find "$root" -type f \( -name '*.dll' -o -name '*.so' -o -name '*.exe' \) \
    -exec i686-w64-mingw32-strip --strip-unneeded {} + &&
  echo "$version" > "$root/.shiori-ruby-version" &&
  complete "$root" || { echo "the installed tree lacks files a Windows Ruby needs"; return 1; }
}

# Moves the whole tree into place, replacing an incomplete one.
move_into_place() {
  mkdir -p "$cache_root" &&
  rm -rf "$tree" "$tree.new" &&
  mv "$work/dest/ruby" "$tree.new" && mv "$tree.new" "$tree"
}

step "install the build tools" ensure_packages windows-ruby \
  dpkg-dev autoconf make ruby bison g++-mingw-w64-i686-posix
step "add a deb-src entry" add_source_entry
src=
step "fetch ruby3.1=$version with apt-get source" fetch_source
src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'ruby3.1-*' | head -n 1)
step "configure" configure_ruby
step "make" make -C "$work/build" -j "$jobs"
step "make install" install_ruby
step "move into $tree" move_into_place
echo "$tree"
