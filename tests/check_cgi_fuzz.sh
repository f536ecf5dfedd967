#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cgi-fuzz against the tree's handler libraries, built for fuzzing:
#   check_cgi_fuzz.sh BUILD_DIR vulnerable   every faulty row found with its
#       class, once, in time, at the source line of its faulty call; each
#       replay line shows the same fault again
#   check_cgi_fuzz.sh BUILD_DIR clean        the safe look-alikes: nothing
#   check_cgi_fuzz.sh BUILD_DIR demo         the demonstration and example
#       handlers: nothing, for a short run
#   check_cgi_fuzz.sh BUILD_DIR rows         the rows of tests/cgi_fuzz_handlers.c:
#       a crash, a timeout, a leak and a traversal through a JSON value
#       found; a fault that needs state left
#       by earlier requests, a handler that exits and one that writes a
#       file not reported
#   check_cgi_fuzz.sh BUILD_DIR usage        the command line's errors, which
#       end with status 2, and a replay that finds nothing
#   check_cgi_fuzz.sh BUILD_DIR ci           what a CI job reads: with
#       --keep-going both faults of a row, once each, in SARIF that the
#       SARIF 2.1.0 schema accepts and in JSON lines, at their source lines;
#       minimized bodies that still give the finding; --regress failing on
#       them and passing with the fixed release; the same run twice with
#       --runs and --seed; a corpus that --merge reduces
# In every mode no command of a handler has run: each would have left its
# marker /tmp/cgi-fuzz-ran-NAME.
set -euo pipefail
build=$(cd "$1" && pwd)
mode=$2
fuzz=$build/cgi-fuzz
libs=$build/fuzz-handlers
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
rm -f /tmp/cgi-fuzz-ran-*

# Runs cgi-fuzz in the scratch directory; its output in $scratch/out.
fuzz() {
  local status=0
  (cd "$scratch" && "$fuzz" "$@") >"$scratch/out" 2>"$scratch/err" || status=$?
  cat "$scratch/out"
  return $status
}

expect_nothing() {
  local status=0
  fuzz "$@" || status=$?
  [ "$status" = 0 ] || fail "cgi-fuzz $* exited with $status, not 0"
  ! grep -q '^cgi-fuzz: found' "$scratch/out" || fail "cgi-fuzz $* reported a finding"
}

# check_findings LIB ROW:CLASS... -- OPTIONS: exactly these findings.
check_findings() {
  local lib=$1 status=0 expected=() row
  shift
  while [ "$1" != -- ]; do
    expected+=("$1")
    shift
  done
  shift
  fuzz --handlers "$lib" "$@" || status=$?
  [ "$status" = 1 ] || fail "cgi-fuzz on $lib exited with $status, not 1"
  [ "$(grep -c '^cgi-fuzz: found' "$scratch/out")" = ${#expected[@]} ] ||
    fail "$lib: not the findings expected"
  for row in "${expected[@]}"; do
    grep -qx "cgi-fuzz: found ${row#*:} in ${row%:*}" "$scratch/out" ||
      fail "no ${row#*:} found in ${row%:*}"
  done
}

case $mode in
usage)
  lib=$libs/libcgivulnerable-fuzz.so
  printf 'view=log&file=messages' >"$scratch/clean.body"
  # Status, what standard error says, and the arguments.
  cases=(
    "2|--handlers LIB.so is required|"
    "2|--jobs takes a whole number|--handlers $lib --jobs 0"
    "2|--user takes PERM,CHECK_TYPE|--handlers $lib --user admin"
    "2|unexpected argument|--handlers $lib extra"
    "2|cgi-fuzz: unknown option --bogus; try --help|--handlers $lib --bogus"
    "2|cannot load the handlers|--handlers $scratch/none.so"
    "2|is not a handler library: it defines no IGD_CGI_FUN_MAP|--handlers $build/libcgiplatform.so"
    "2|has no row nope.cgi|--handlers $lib --only nope.cgi"
    "2|--replay needs the row|--handlers $lib --replay $scratch/clean.body"
    "2|--merge needs the corpus|--handlers $lib --merge"
    "2|do not go together|--handlers $lib --only log_view.cgi --regress $scratch --replay $scratch/clean.body"
    "2|--runs takes a whole number|--handlers $lib --runs 0"
    "0|nothing found in log_view.cgi|--handlers $lib --only log_view.cgi --replay $scratch/clean.body"
    "0||--help"
  )
  for case in "${cases[@]}"; do
    IFS='|' read -r want text args <<<"$case"
    status=0
    # shellcheck disable=SC2086 # the arguments are words of their own
    "$fuzz" $args >"$scratch/out" 2>"$scratch/err" || status=$?
    [ "$status" = "$want" ] || fail "cgi-fuzz $args exited with $status, not $want"
    [ -z "$text" ] || grep -qF -- "$text" "$scratch/err" || fail "cgi-fuzz $args does not say '$text': $(cat "$scratch/err")"
  done
  grep -q '^  --handlers LIB' "$scratch/out" || fail "cgi-fuzz --help shows no options"
  ;;
rows)
  keep=(/tmp/cgi-fuzz-keep-unlink /tmp/cgi-fuzz-keep-rename /tmp/cgi-fuzz-keep-truncate)
  for file in "${keep[@]}"; do
    echo kept >"$file"
    chmod 0644 "$file"
  done
  check_findings "$libs/libcgifuzzrows-fuzz.so" too_long.cgi:crash spin.cgi:timeout \
    leak.cgi:memory-error json_file.cgi:path-traversal -- --jobs 2 --seconds 10 --timeout 1
  grep -qx 'cgi-fuzz: worn.cgi: .* that did not reproduce' "$scratch/out" ||
    fail "the fault of worn.cgi, which needs earlier requests, was not seen and dropped"
  # What tidy.cgi asked for was not done, but for removing its own file.
  for file in "${keep[@]}"; do
    [ "$(cat "$file" 2>/dev/null)" = kept ] && [ "$(stat -c %u:%a "$file")" = "$(id -u):644" ] ||
      fail "$file was changed"
    rm -f "$file"
  done
  ! ls /tmp/cgi-fuzz-temp-* >/dev/null 2>&1 || fail "tidy.cgi's temporary files were left"
  ;;
vulnerable)
  # Row, class, and the faulty call, on the source line the finding names.
  rows=(
    "diag_ping.cgi command-injection system(cmd)"
    "nslookup.cgi command-injection popen(cmd,"
    "log_view.cgi path-traversal fopen(path,"
    "set_label.cgi memory-error strcpy(copy,"
    "vlan_mask.cgi undefined-behaviour 1 << atoi(bit)"
    "fw_fetch.cgi command-injection execl("
  )
  source=$(cd "$(dirname "$0")/../examples/vulnerable" && pwd)/vulnerable.c
  status=0
  fuzz --handlers "$libs/libcgivulnerable-fuzz.so" --jobs 2 --seconds 120 || status=$?
  [ "$status" = 1 ] || fail "cgi-fuzz exited with $status, not 1"
  [ "$(grep -c '^cgi-fuzz: found' "$scratch/out")" = ${#rows[@]} ] ||
    fail "not one finding per row"
  for row in "${rows[@]}"; do
    read -r name class call <<<"$row"
    grep -qx "cgi-fuzz: found $class in $name" "$scratch/out" ||
      { fail "no $class found in $name"; continue; }
    # The finding's lines run up to the next line of cgi-fuzz's own.
    report=$(sed -n "/^cgi-fuzz: found $class in $name\$/,/^cgi-fuzz: [^f]/p" "$scratch/out")
    line=$(sed -n 's/^  replay: //p' <<<"$report")
    [ -n "$line" ] || { fail "$name: no replay line"; continue; }
    replay_status=0
    (cd "$scratch" && eval "$line") >"$scratch/replay" 2>&1 || replay_status=$?
    [ "$replay_status" != 0 ] || fail "$name: the replay line exited with 0"
    case $class in
    command-injection | path-traversal)
      grep -qx "cgi-fuzz: replay: found $class in $name" "$scratch/replay" ||
        fail "$name: the replay does not find $class: $(head -c 500 "$scratch/replay")" ;;
    memory-error)
      grep -q 'ERROR: AddressSanitizer: stack-buffer-overflow' "$scratch/replay" ||
        fail "$name: the replay shows no overflow: $(head -c 500 "$scratch/replay")" ;;
    undefined-behaviour)
      grep -q 'runtime error: .*shift' "$scratch/replay" ||
        fail "$name: the replay shows no bad shift: $(head -c 500 "$scratch/replay")" ;;
    esac
    grep -q "^  field: " <<<"$report" || fail "$name: no field"
    at="$source:$(grep -nF "$call" "$source" | cut -d: -f1) "
    grep -qF "  at: $at" <<<"$report" || fail "$name: not at $at: $(grep '^  at:' <<<"$report")"
  done
  ;;
clean)
  expect_nothing --handlers "$libs/libcgiclean-fuzz.so" --jobs 2 --seconds 30
  ;;
demo)
  expect_nothing --handlers "$libs/libcgihandlers-fuzz.so" --jobs 2 --seconds 14
  expect_nothing --handlers "$libs/libexamplehandlers-fuzz.so" --jobs 2 --seconds 6
  ;;
ci)
  here=$(cd "$(dirname "$0")" && pwd)
  lib=$libs/libcgifuzzci-fuzz.so
  status=0
  fuzz --handlers "$lib" --keep-going --seconds 10 --artifacts art --sarif "$scratch/f.sarif" \
    --json "$scratch/f.json" || status=$?
  [ "$status" = 1 ] || fail "cgi-fuzz --keep-going exited with $status, not 1"
  python3 "$here/check_sarif.py" "$here/data/sarif-schema-2.1.0.json" "$scratch/f.sarif" ||
    fail "the SARIF log does not validate against the SARIF 2.1.0 schema"
  # Both places, once each, the same in SARIF and in JSON.
  lines="$(grep -n 'system(command)' "$here/cgi_fuzz_ci_rows.c" | cut -d: -f1) $(grep -n 'popen(command' "$here/cgi_fuzz_ci_rows.c" | cut -d: -f1)"
  python3 - "$scratch/f.sarif" "$scratch/f.json" $lines <<'PY' || fail "the SARIF and JSON findings are not the two expected"
import json, sys
sarif = json.load(open(sys.argv[1]))
lines = sorted(int(n) for n in sys.argv[3:])
results = sarif["runs"][0]["results"]
found = sorted(r["locations"][0]["physicalLocation"]["region"]["startLine"] for r in results)
assert found == lines, (found, lines)
for r in results:
    assert r["ruleId"] == "command-injection", r
    uri = r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"]
    assert uri.endswith("tests/cgi_fuzz_ci_rows.c"), uri
    text = r["message"]["text"]
    assert "field host" in text and "Replay: " in text and "--replay" in text, text
rows = [json.loads(line) for line in open(sys.argv[2])]
assert sorted(j["line"] for j in rows) == lines, rows
for j, r in zip(rows, results):
    assert j["class"] == r["ruleId"] and j["field"] == "host" and j["replay"] in r["message"]["text"]
PY
  # Each saved body is no larger than the first one found, and gives the
  # same finding again.
  for first in "$scratch"/art/*.first.body; do
    body=${first%.first.body}.body
    [ "$(stat -c %s "$body")" -le "$(stat -c %s "$first")" ] || fail "$body is larger than $first"
    replay_status=0
    "$fuzz" --handlers "$lib" --only two_faults.cgi --replay "$body" >"$scratch/replay" 2>&1 ||
      replay_status=$?
    [ "$replay_status" = 1 ] && grep -qx 'cgi-fuzz: replay: found command-injection in two_faults.cgi' "$scratch/replay" ||
      fail "$body does not give the finding again"
  done
  # A regression run over the saved bodies fails on the library, passes on
  # its fixed release.
  for case in "$lib:1" "$libs/libcgifuzzci-fixed-fuzz.so:0"; do
    status=0
    fuzz --handlers "${case%:*}" --regress art || status=$?
    [ "$status" = "${case##*:}" ] || fail "--regress on ${case%:*} exited with $status, not ${case##*:}"
  done
  grep -q '^cgi-fuzz: 0 findings' "$scratch/out" || fail "--regress on the fixed release reported a finding"
  # The same requests twice, from the same seed.
  for run in 1 2; do
    fuzz --handlers "$libs/libcgifuzzci-fixed-fuzz.so" --runs 2000 --seed 7 --corpus "corpus$run" >/dev/null ||
      fail "cgi-fuzz --runs 2000 found something in the fixed release"
  done
  diff -r "$scratch/corpus1" "$scratch/corpus2" >/dev/null || fail "--runs and --seed gave two corpora"
  before=$(find "$scratch/corpus1" -type f | wc -l)
  fuzz --handlers "$libs/libcgifuzzci-fixed-fuzz.so" --corpus corpus1 --merge >/dev/null ||
    fail "--merge failed"
  after=$(find "$scratch/corpus1" -type f | wc -l)
  [ "$after" -ge 1 ] && [ "$after" -lt "$before" ] || fail "--merge left $after of $before inputs"
  ;;
*)
  echo "usage: check_cgi_fuzz.sh BUILD_DIR vulnerable|clean|demo|rows|usage|ci" >&2
  exit 2
  ;;
esac

# A command that ran, a rename or a directory made: each leaves a marker.
for marker in /tmp/cgi-fuzz-ran-*; do
  [ ! -e "$marker" ] && [ ! -L "$marker" ] || fail "a handler's command ran: $marker"
done
exit $failed
