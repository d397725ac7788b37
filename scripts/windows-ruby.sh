#!/usr/bin/env bash
# Builds an x86 CRuby for Windows from Debian's source package with
# mingw-w64 and caches the installed tree on this machine, outside the clone:
#   scripts/windows-ruby.sh [3.1|3.3|3.4]      (3.1 when none is named)
# The tree is ${SHIORI_RUBY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/shiori-ruby}/<package version>/,
# laid out as the x86 Windows installers lay it out: bin/msvcrt-ruby3X0.dll
# and bin/ruby.exe, bin/ruby_builtin_dlls/ where the interpreter needs a
# DLL of the toolchain, lib/ruby/3.X.0/ (extensions and encodings in
# lib/ruby/3.X.0/i386-mingw32/), gems in lib/ruby/gems/3.X.0/.  The tree is
# relocatable: Ruby finds its library relative to its DLL.
#
# A complete tree of the pinned version is reused.  Otherwise the source is
# fetched with apt through a private state for the suite that carries it
# (scripts/lib/debian-source.sh), built in a temporary folder and moved
# into place only when whole.  The last line printed is the tree's path.  A
# failing step prints one line naming the step and why, and the script
# exits non-zero.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/apt.sh
. scripts/lib/debian-source.sh
. scripts/lib/interpreter-build.sh
builder=windows-ruby

# Pinned versions: ones whose source files the package registry serves.
# builtin_dlls: the toolchain DLLs that the interpreter imports, shipped in
# bin/ruby_builtin_dlls/ (empty: built so that it imports none).
series=${1:-3.1}
case $series in
  3.1) package=ruby3.1 version=3.1.2-7+deb12u1 suite=bookworm builtin_dlls= ;;
  # 3.3 is built with the stack protector that it turns on for mingw, as
  # the installers build it; its DLL then needs libssp-0.dll, which the
  # installers ship in bin/ruby_builtin_dlls/.
  3.3) package=ruby3.3 version=3.3.8-2 suite=trixie builtin_dlls=libssp-0.dll ;;
  3.4) package=ruby3.4 version=3.4.5-1~exp1 suite=experimental builtin_dlls= ;;
  *) echo "windows-ruby: no recipe for Ruby '$series' (3.1, 3.3 or 3.4)" >&2; exit 2 ;;
esac
abi=${series/./}0 lib_version=$series.0
dll=msvcrt-ruby$abi.dll
cache_root=${SHIORI_RUBY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/shiori-ruby}
tree=$cache_root/$version
jobs=${JOBS:-6}
mingw=i686-w64-mingw32

# What a usable tree holds.
complete() {
  tree_complete "$1" bin/$dll bin/ruby.exe lib/ruby/$lib_version/time.rb \
    lib/ruby/$lib_version/i386-mingw32/enc/windows_31j.so \
    lib/ruby/$lib_version/i386-mingw32/rbconfig.rb
}

if complete "$tree"; then
  echo "$tree"
  exit 0
fi

make_work

fetch_source() {
  src=$(fetch_debian_source "$package" "$version" "$suite" "$work") &&
  echo "$src" > "$work/source-path"
}

# Ruby on mingw takes clock_gettime and clock_getres from libwinpthread when
# the C library offers them; from 3.4 it does, and the i686 libwinpthread's
# struct timespec has a 4-byte time_t where Ruby's has 8, so Time.now came
# out in the year 47122889159.  Ruby's own pair in win32/win32.c is used in
# every case.
patch_source() {
  local file=$src/win32/win32.c
  sed -i -e 's/^#if !defined(__MINGW32__) || !defined(HAVE_CLOCK_GETTIME)$/#if 1 \/* Ruby'"'"'s own: see scripts\/windows-ruby.sh *\//' \
         -e 's/^#if !defined(__MINGW32__) || !defined(HAVE_CLOCK_GETRES)$/#if 1 \/* Ruby'"'"'s own: see scripts\/windows-ruby.sh *\//' "$file" &&
  # Versions that never take them from libwinpthread have no such test.
  ! grep -q 'defined(HAVE_CLOCK_GET\(TIME\|RES\))$' "$file" &&
  # Debian's patches touch configure.ac.
  (cd "$src" && autoconf -o configure)
}

configure_ruby() {
  local t=$mingw protector=()
  # Without a DLL to ship for it, the stack protector stays off: its
  # checks live in libssp-0.dll.
  [[ " $builtin_dlls " == *" libssp-0.dll "* ]] || protector=(stack_protector=no)
  mkdir -p "$work/build" && cd "$work/build" &&
  "$src/configure" --build=x86_64-pc-linux-gnu --host=$t --target=$t \
    CC=$t-gcc-posix CXX=$t-g++-posix AR=$t-ar RANLIB=$t-ranlib NM=$t-nm \
    WINDRES=$t-windres DLLWRAP=$t-dllwrap STRIP=$t-strip \
    LDFLAGS=-static-libgcc "${protector[@]}" \
    --with-baseruby=/usr/bin/ruby --enable-shared --disable-install-doc \
    --prefix=/ruby
}

# The toolchain DLLs go where the installers put them, with the manifest
# that names them as the private assembly ruby_builtin_dlls.
ship_builtin_dlls() {
  local root=$1 dir=$1/bin/ruby_builtin_dlls d found
  [ -n "$builtin_dlls" ] || return 0
  mkdir -p "$dir" &&
  {
    echo '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
    echo '<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">'
    echo '  <assemblyIdentity type="win32" name="ruby_builtin_dlls" version="1.0.0.0"/>'
    for d in $builtin_dlls; do echo "  <file name=\"$d\"/>"; done
    echo '</assembly>'
  } > "$dir/ruby_builtin_dlls.manifest" &&
  for d in $builtin_dlls; do
    found=$($mingw-gcc-posix -print-file-name="$d") && [ -f "$found" ] ||
      { echo "the toolchain has no $d"; return 1; }
    install -m 755 "$found" "$dir/$d" || return 1
  done
}

install_ruby() {
  make -C "$work/build" install DESTDIR="$work/dest" &&
  local root=$work/dest/ruby gems &&
  # Debian's baseruby installs the gems into its own system gem folder;
  # the installers keep them inside the tree, where this Ruby looks.
  gems=$work/dest/var/lib/gems/$lib_version &&
  if [ -d "$gems" ]; then
    mkdir -p "$root/lib/ruby/gems" && rm -rf "$root/lib/ruby/gems/$lib_version" &&
    mv "$gems" "$root/lib/ruby/gems/$lib_version"
  fi &&
  rm -rf "$root/include" "$root/share" &&
  find "$root" -type f \( -name '*.dll' -o -name '*.so' -o -name '*.exe' \) \
    -exec $mingw-strip --strip-unneeded {} + &&
  ship_builtin_dlls "$root" &&
  echo "$version" > "$root/.shiori-ruby-version" &&
  complete "$root" || { echo "the installed tree lacks files a Windows Ruby needs"; return 1; }
}

step "install the build tools" ensure_packages windows-ruby \
  dpkg-dev apt debian-archive-keyring autoconf make ruby bison g++-mingw-w64-i686-posix
src=
step "fetch $package=$version from $suite with apt-get source" fetch_source
src=$(cat "$work/source-path")
step "patch win32/win32.c and regenerate configure" patch_source
step "configure" configure_ruby
step "make" make -C "$work/build" -j "$jobs"
step "make install" install_ruby
step "move into $tree" move_tree_into_place "$work/dest/ruby"
echo "$tree"
