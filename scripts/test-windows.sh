#!/usr/bin/env bash
# The Windows stage of scripts/test.sh: the DLL cross-built with its tests,
# run under Wine, against the stand-in interpreter and against real x86
# Rubies built from Debian's source packages (scripts/windows-ruby.sh,
# cached on this machine): all of its tests against the first of
# $SHIORI_WINDOWS_RUBIES (default "3.4 3.1"), then the tests that run a real
# interpreter against each further one.  Without those Rubies the stage
# fails: it never runs the stand-in alone in their place.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/apt.sh
start=$SECONDS
win_dir=${BUILD_DIR:-build-win32}
read -r -a rubies <<< "${SHIORI_WINDOWS_RUBIES:-3.4 3.1}"

trees=()
for version in "${rubies[@]}"; do
  trees+=("$(scripts/windows-ruby.sh "$version" | tail -n 1)")
  echo "x86 Ruby $version for Windows: ${trees[-1]} ($((SECONDS - start)) s)"
done
BUILD_DIR=$win_dir scripts/build-windows.sh -DSHIORI_RUBY_TREE="${trees[0]}"

# Wine takes its ANSI code page from the locale: 932 needs a Japanese one.
ensure_packages test-windows locales
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
  as_root localedef -i ja_JP -c -f UTF-8 -A /usr/share/locale/locale.alias ja_JP.UTF-8 || true
  locale -a | grep -qix 'ja_JP.utf8' || { echo "test-windows: the locale ja_JP.UTF-8 could not be made" >&2; exit 1; }
fi

# Private Wine prefixes, made afresh once for this run before any test uses
# them: one in the default locale, one in code page 932 (the tests labelled
# code_page name it themselves).
# Each prefix keeps its server for the whole run, on the CPU that Wine is
# pinned to, so that no test starts while a server is shutting down.
cpu=$(taskset -pc $$ | sed 's/.*: *//; s/[,-].*//')
prefixes=()
make_prefix() {
  WINEPREFIX=$1 wineserver -k 2>/dev/null || true
  rm -rf "$1"
  mkdir -p "$1"
  WINEPREFIX=$1 taskset -c "$cpu" wineserver -p
  prefixes+=("$1")
  WINEPREFIX=$1 cmake/wine-run.sh wineboot -i >/dev/null 2>&1
}
stop_servers() {
  for p in "${prefixes[@]}"; do WINEPREFIX=$p wineserver -k 2>/dev/null || true; done
}
trap stop_servers EXIT
export WINEPREFIX=$PWD/$win_dir/wineprefix
make_prefix "$WINEPREFIX"
LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 make_prefix "$PWD/$win_dir/wineprefix-932"

# Wine runs pinned to one CPU; the tests mostly wait out the module's pauses.
# The same tests against each further interpreter, placed beside them
# instead of the first.
failed=()
for i in "${!rubies[@]}"; do
  ruby_start=$SECONDS
  if [ "$i" -eq 0 ]; then
    ctest --test-dir "$win_dir" --output-on-failure -j 8 || failed+=("${rubies[$i]}")
  else
    cmake -S . -B "$win_dir" -DSHIORI_RUBY_TREE="${trees[$i]}" >/dev/null
    cmake --build "$win_dir" --target carried_ruby >/dev/null
    { ctest --test-dir "$win_dir" --output-on-failure -j 8 -L 'ruby|code_page' &&
      ctest --test-dir "$win_dir" --output-on-failure -j 8 -R 'SeveralGhostsWindowsRuby'; } || failed+=("${rubies[$i]}")
  fi
  echo "Windows stage, Ruby ${rubies[$i]}: $((SECONDS - ruby_start)) s"
  # The ghost folders that the tests' processes could not remove before
  # they ended (a module or interpreter DLL copied into a ghost's folder
  # stays loaded until its process ends) go before the next pass.
  for p in "${prefixes[@]}"; do rm -rf "$p"/drive_c/users/*/Temp/shiori-*; done
done
# The build is left as it was configured first.
if [ "${#rubies[@]}" -gt 1 ]; then
  cmake -S . -B "$win_dir" -DSHIORI_RUBY_TREE="${trees[0]}" >/dev/null
  cmake --build "$win_dir" --target carried_ruby >/dev/null
fi
echo "Windows stage: $((SECONDS - start)) s"
[ "${#failed[@]}" -eq 0 ] || { echo "test-windows: tests failed against Ruby ${failed[*]}" >&2; exit 1; }
