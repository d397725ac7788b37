#!/usr/bin/env bash
# Builds everything and runs the whole test suite against the system's Ruby,
# then against a Ruby 3.4 built from Debian's source package
# (scripts/linux-ruby.sh, cached outside the clone), then the first suite under
# AddressSanitizer with UndefinedBehaviorSanitizer, the platform and channel
# tests under ThreadSanitizer and a valgrind memcheck run of the module.
# Beside those, from the start, the Windows stage: the DLL cross-built with
# its tests run under Wine (its output in build-win32/test-windows.log,
# shown when it ends).  --quick runs the plain suite only.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
# The tests mostly wait out the module's fixed pauses, so many run at once.
jobs=$(( $(nproc) * 4 ))
# Each stage's heading says how long the command has run so far.
start=$SECONDS
stage() { printf '\n==== %s (at %d s)\n' "$*" $((SECONDS - start)); }
windows_pid=
finish() {
  # A failed Linux stage ends the Windows stage too, Wine and all.
  [ -z "$windows_pid" ] || kill -- "-$windows_pid" 2>/dev/null || true
  printf "\n==== test command: %d s\n" $((SECONDS - start))
}
trap finish EXIT

if [ "${1:-}" != "--quick" ]; then
  # The Windows tests run under Wine pinned to one CPU and mostly wait, as
  # the Linux tests do: the two run side by side.
  stage "Windows DLL: cross-built, its tests under Wine against real x86 Rubies (beside the rest)"
  mkdir -p build-win32
  windows_log=build-win32/test-windows.log
  setsid scripts/test-windows.sh >"$windows_log" 2>&1 &
  windows_pid=$!
fi

stage "build and test"
scripts/build.sh
ctest --test-dir build --output-on-failure -j "$jobs"
[ "${1:-}" = "--quick" ] && exit 0

stage "Ruby 3.4 built from Debian's source package: whole suite"
ruby34=$(scripts/linux-ruby.sh 3.4 | tail -n 1)
BUILD_DIR=build-ruby3.4 scripts/build.sh -DSHIORI_RUBY="$ruby34/lib/pkgconfig/ruby-3.4.pc" -DSHIORI_BUILD_BENCH=OFF
ctest --test-dir build-ruby3.4 --output-on-failure -j "$jobs"

stage "AddressSanitizer + UndefinedBehaviorSanitizer: whole suite"
BUILD_DIR=build-asan BUILD_TYPE=Debug scripts/build.sh -DSHIORI_SANITIZE=address -DSHIORI_BUILD_BENCH=OFF
# libruby is not instrumented and keeps its heap (see tests/sanitizers/lsan.supp),
# and expects malloc to answer null for an impossible size, as the C library does.
ASAN_OPTIONS=use_sigaltstack=0:detect_stack_use_after_return=0:allocator_may_return_null=1 \
LSAN_OPTIONS=suppressions=$PWD/tests/sanitizers/lsan.supp:use_tls=0:print_suppressions=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

stage "ThreadSanitizer: platform and channel"
BUILD_DIR=build-tsan BUILD_TYPE=Debug scripts/build.sh -DSHIORI_SANITIZE=thread -DSHIORI_BUILD_BENCH=OFF \
  --target platform_test channel_test shiori-probe shiori-probe-nopause shiori-ruby
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan -L channel --output-on-failure -j "$jobs"

stage "valgrind memcheck: a module run"
scripts/memcheck.sh

stage "Windows DLL: waiting for its stage to end"
windows_status=0
wait "$windows_pid" || windows_status=$?
windows_pid=
cat "$windows_log"
[ "$windows_status" -eq 0 ] || { echo "test: the Windows stage failed" >&2; exit 1; }
