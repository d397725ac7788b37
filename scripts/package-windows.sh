#!/usr/bin/env bash
# Lays out the sample ghost for a Windows host in DIR: the module built by
# scripts/build-windows.sh, with the helper that runs a further ghost while
# another copy's ghost runs, beside the sample script, named as the ghost's
# SHIORI in its descript.txt.  The Ruby interpreter is not included; the
# script says where it goes.
#   scripts/package-windows.sh DIR      (BUILD_DIR picks the build, default build-win32)
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIR" >&2; exit 2; }
top=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD_DIR:-$top/build-win32}
dll=$build_dir/shiori-ruby.dll
[ -f "$dll" ] || { echo "package-windows: $dll not found; run scripts/build-windows.sh first" >&2; exit 1; }

master=$1/ghost/master
mkdir -p "$master"
cp "$dll" "$master/shiori-ruby.dll"
cp "$build_dir/shiori-ruby-helper.exe" "$master/shiori-ruby-helper.exe"
cp "$top/examples/ghost/shiori.rb" "$master/shiori.rb"
# Windows hosts read descript.txt with CR LF line ends.
printf 'charset,UTF-8\r\ntype,ghost\r\nname,sample\r\nshiori,shiori-ruby.dll\r\n' > "$master/descript.txt"

cat <<MSG
Laid out the sample ghost in $master:
  shiori-ruby.dll  the module (32-bit)
  shiori-ruby-helper.exe  runs this ghost while another ghost's copy runs
  shiori.rb        the script
  descript.txt     names the module as the ghost's SHIORI
The Ruby interpreter is not included.  Either install an x86 Ruby 3.4 (or
3.3) for Windows and put its bin\\ folder on PATH, or copy its bin\\ and lib\\
folders into $master/ruby/, so that the interpreter DLL is
  ghost\\master\\ruby\\bin\\msvcrt-ruby340.dll (msvcrt-ruby330.dll for 3.3)
with its ruby_builtin_dlls\\ folder beside it.
MSG
