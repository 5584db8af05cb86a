#!/usr/bin/env bash
# The one command that checks KALVIX: installs what is missing, builds, and runs the whole
# test suite three times: a plain build, AddressSanitizer with UndefinedBehaviorSanitizer,
# and the suites that start threads under ThreadSanitizer. Exits non-zero on any failure.
# The suites that wait minutes on the clock (label outage) and the one that runs a
# three-node database cluster of its own (label cluster) run in the plain variant only.
#
#   scripts/test.sh            all three variants
#   KALVIX_VARIANTS="plain" scripts/test.sh    a subset (plain, asan, tsan)
#   KALVIX_TEST_JOBS=1 scripts/test.sh         suites one at a time (default 4 at once)
#   KALVIX_BUILD_AHEAD=0 scripts/test.sh       no build beside the suites of another variant
#
# Most suites spend their time waiting on real time (device pacing, reconnections, the
# service's cycles), so several run at once even on two cores; each has its own scratch
# database, pseudo-terminals, ports and (where it runs the real programs) program names.
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
RUN_START=$SECONDS
VARIANTS="${KALVIX_VARIANTS:-plain asan tsan}"
JOBS="${KALVIX_JOBS:-$(nproc)}"
TEST_JOBS="${KALVIX_TEST_JOBS:-4}"

bash scripts/install-deps.sh || { echo "test.sh: installing dependencies failed"; exit 1; }
# ccache (picked up by the build when installed): paths below the checkout count as relative,
# so a fresh clone hits what an earlier clone compiled.
export CCACHE_BASEDIR="$ROOT" CCACHE_NOHASHDIR=true

declare -a SUMMARY=()
FAILED=0
PASSED_TOTAL=0
FAILED_TOTAL=0

# The private database server of the run (scripts/mariadb.sh), started once for all variants
# in a folder of its own and stopped and removed on exit, also after a failure or Ctrl-C.
# KALVIX_TEST_DB_DIR names a server of one's own instead, which the run leaves running.
DB_DIR="${KALVIX_TEST_DB_DIR:-}"
DB_OWNED=0
if [ -z "$DB_DIR" ]; then
  DB_OWNED=1
  DB_DIR="$ROOT/build/.mariadb-$$"
  # A Unix socket path holds at most 107 bytes.
  if [ ${#DB_DIR} -gt 90 ]; then DB_DIR="${TMPDIR:-/tmp}/kalvix-test-db-$$"; fi
fi
# kill_tree PID: ends a process and everything it started (a build in the background).
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null
}
BUILD_PID=""
stop_db() {
  if [ -n "$BUILD_PID" ]; then kill_tree "$BUILD_PID"; fi
  if [ "$DB_OWNED" -eq 1 ]; then
    bash scripts/mariadb.sh stop "$DB_DIR" && rm -rf "$DB_DIR"
  fi
}
trap stop_db EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p build
if bash scripts/mariadb.sh start "$DB_DIR"; then
  export KALVIX_TEST_DB_SOCKET="$DB_DIR/mysqld.sock"
  export KALVIX_TEST_DB_PORT="$(sed -n 's/^KALVIX_DB_PORT=//p' "$DB_DIR/env")"
  export KALVIX_TEST_DB_USER=root
else
  SUMMARY+=("database: the private MariaDB server did not start (the db suites fail)")
  FAILED=1
fi

# The builds are most of a run and the suites mostly wait on the clock, so the next variant
# is built while the current one's suites run, at idle CPU and disk priority so that the
# suites keep the machine when they want it. KALVIX_BUILD_AHEAD=0 builds one after another.
BUILD_AHEAD="${KALVIX_BUILD_AHEAD:-1}"

# variant_settings NAME: sets LABEL DIR SANITIZE OPTIONS TARGET CTEST_ARGS for that variant.
variant_settings() {
  case "$1" in
    plain) LABEL=plain DIR=build SANITIZE="" OPTIONS="" TARGET="" CTEST_ARGS=() ;;
    asan)
      LABEL="asan+ubsan" DIR=build-asan SANITIZE=address OPTIONS="-DKALVIX_BUILD_BENCH=OFF"
      TARGET="" CTEST_ARGS=(-LE 'outage|cluster') ;;
    tsan)
      LABEL=tsan DIR=build-tsan SANITIZE=thread OPTIONS="-DKALVIX_BUILD_BENCH=OFF"
      TARGET=kalvix_thread_suites CTEST_ARGS=(-L threads) ;;
    *) echo "test.sh: unknown variant $1"; exit 2 ;;
  esac
}
for variant in $VARIANTS; do variant_settings "$variant"; done

# build_variant NAME: configures and builds; its log is DIR.build.log, its start and end
# (seconds since the epoch) DIR.build.time, its outcome the exit status. Run in the
# foreground or as a background job.
build_variant() {
  variant_settings "$1"
  local log="$DIR.build.log" begin
  begin=$(date +%s)
  rm -f "$DIR.build.time"
  local build_args=()
  if [ -n "$TARGET" ]; then build_args=(--target "$TARGET"); fi
  # shellcheck disable=SC2086 # options are words
  cmake -S . -B "$DIR" -G Ninja -DKALVIX_SANITIZE="$SANITIZE" $OPTIONS >"$log" 2>&1 &&
    cmake --build "$DIR" -j "$JOBS" "${build_args[@]}" >>"$log" 2>&1
  local status=$?
  echo "$begin $(date +%s)" >"$DIR.build.time"
  return "$status"
}

# build_ahead NAME: starts its build in the background at idle priority; BUILD_PID names it.
build_ahead() {
  variant_settings "$1"
  echo "=== $LABEL: building in the background (log in $DIR.build.log) ==="
  ( renice -n 19 -p "$BASHPID" >/dev/null
    ionice -c 3 -p "$BASHPID" 2>/dev/null
    build_variant "$1" ) &
  BUILD_PID=$!
}

# finish_build NAME STATUS: reports a build's outcome; fails the variant when it did not build.
finish_build() {
  variant_settings "$1"
  local status="$2"
  if [ "$status" -ne 0 ]; then
    tail -60 "$DIR.build.log"
    SUMMARY+=("$LABEL: BUILD FAILED (log in $DIR.build.log)")
    FAILED=1
    return 1
  fi
  read -r BUILD_BEGIN BUILD_END <"$DIR.build.time"
  echo "=== $LABEL: built in $((BUILD_END - BUILD_BEGIN)) s ==="
}

# test_variant NAME: runs its suites and records the outcome.
test_variant() {
  variant_settings "$1"
  local start
  start=$(date +%s)
  echo "=== $LABEL: tests ($TEST_JOBS at once) ==="
  local log="$DIR/ctest.log"
  local ok=0
  (
    case "$1" in
      asan)
        export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan-suppressions.txt:print_suppressions=0" ;;
      tsan) export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" ;;
    esac
    cd "$DIR" && ctest --output-on-failure --timeout 900 -j "$TEST_JOBS" "${CTEST_ARGS[@]}"
  ) 2>&1 | tee "$log" || ok=$?
  local tested=$(($(date +%s) - start))
  # "100% tests passed, 0 tests failed out of 4"
  local counts
  counts=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -1)
  if [ -n "$counts" ]; then
    local failed total
    failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$counts")
    total=$(sed -E 's/.* failed out of ([0-9]+).*/\1/' <<<"$counts")
    PASSED_TOTAL=$((PASSED_TOTAL + total - failed))
    FAILED_TOTAL=$((FAILED_TOTAL + failed))
  else
    ok=1
    FAILED_TOTAL=$((FAILED_TOTAL + 1))
  fi
  local built="build $((BUILD_END - BUILD_BEGIN)) s"
  if [ "$ok" -eq 0 ]; then
    SUMMARY+=("$LABEL: $(grep -E 'tests passed|tests failed' "$log" | tail -1) ($built, tests $tested s)")
  else
    SUMMARY+=("$LABEL: FAILED: $(grep -E 'tests passed|tests failed' "$log" | tail -1)")
    FAILED=1
  fi
}

mkdir -p build
read -r -a ORDER <<<"$VARIANTS"
for i in "${!ORDER[@]}"; do
  variant="${ORDER[$i]}"
  next="${ORDER[$((i + 1))]:-}"
  echo
  status=0
  variant_settings "$variant"
  if [ -n "$BUILD_PID" ]; then
    echo "=== $LABEL: waiting for its build to end ==="
    wait "$BUILD_PID" || status=$?
    BUILD_PID=""
  else
    echo "=== $LABEL: configure and build (log in $DIR.build.log) ==="
    build_variant "$variant" || status=$?
  fi
  if finish_build "$variant" "$status"; then
    if [ -n "$next" ] && [ "$BUILD_AHEAD" = 1 ]; then build_ahead "$next"; fi
    test_variant "$variant"
  fi
done
echo
echo "================ KALVIX test summary ================"
for line in "${SUMMARY[@]}"; do echo "  $line"; done
echo "suites: $PASSED_TOTAL passed, $FAILED_TOTAL failed"
echo "whole run: $((SECONDS - RUN_START)) s"
if [ "$FAILED" -ne 0 ]; then
  echo "RESULT: FAILED"
  exit 1
fi
echo "RESULT: all variants passed"
