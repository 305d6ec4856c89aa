#!/usr/bin/env bash
# Installs what is missing, builds the program in its two configurations
# (release, and AddressSanitizer + UndefinedBehaviorSanitizer with warnings as
# errors) and runs the whole test suite in each, then the suites that run
# worker threads under ThreadSanitizer; all without the right to set the
# clock. Then builds the fuzz harnesses with clang and runs each for a short,
# bounded time, and builds the Debian package and checks it installed and purged.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# As root, drop CAP_SYS_TIME from the bounding set: no test can move the clock.
nocap=()
if [ "$(id -u)" -eq 0 ]; then
  nocap=(setpriv --bounding-set=-sys_time --inh-caps=-sys_time --)
fi

status=0
for config in release asan; do
  dir=build/$config
  sanitize=OFF
  [ $config = asan ] && sanitize=ON
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWELL_SANITIZE=$sanitize >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $config"
  "${nocap[@]}" ctest --test-dir "$dir" --output-on-failure -j "$jobs" || status=1
done

# The suites whose code runs worker threads (the tray, Options, the server
# page, the SNTP client), once more under ThreadSanitizer; only their targets
# are built. Qt itself is not instrumented, so accesses made inside its
# libraries are left out; address randomization is off for the run, as under
# some kernels' layouts ThreadSanitizer cannot place its shadow memory.
dir=build/tsan
tsan_suites=(app_tests options_tests servers_tests net_tests)
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWELL_TSAN=ON >/dev/null
cmake --build "$dir" -j "$jobs" --target "${tsan_suites[@]}"
echo "== tests: tsan"
labels="^($(IFS='|'; echo "${tsan_suites[*]}"))\$"
TSAN_OPTIONS="ignore_noninstrumented_modules=1 suppressions=$PWD/tests/tsan.supp" "${nocap[@]}" setarch "$(uname -m)" -R \
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -L "$labels" -LE '^app_wayland_e2e$' ||
  status=1

# Fuzzing: only the widget-free libraries and the harnesses, in build/fuzz.
# Each harness runs 30 s (the HTTP one replays its corpus); any report fails.
echo "== fuzz"
fuzz_start=$SECONDS
CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDEWELL_FUZZ=ON \
  >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz
"${nocap[@]}" fuzz/run.sh build/fuzz 30 || status=1
echo "== fuzz: $((SECONDS - fuzz_start)) s"

echo "== package"
start=$SECONDS
"${nocap[@]}" timeout --kill-after=30 1200 tests/package/check.sh build/package || status=1
echo "== package check: $((SECONDS - start)) s"
exit $status
