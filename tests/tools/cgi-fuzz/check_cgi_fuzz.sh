#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cgi-fuzz against the tree's handler libraries, built for fuzzing:
#   check_cgi_fuzz.sh BUILD_DIR vulnerable   every faulty row found with its
#       class, once, in time, at the source line of its faulty call; each
#       replay line shows the same fault again
#   check_cgi_fuzz.sh BUILD_DIR clean        the safe look-alikes: nothing
#   check_cgi_fuzz.sh BUILD_DIR demo         the demonstration and example
#       handlers: nothing, for a short run
#   check_cgi_fuzz.sh BUILD_DIR rows         the rows of tests/tools/cgi-fuzz/cgi_fuzz_handlers.c:
#       a crash, a timeout, a leak and a traversal through a JSON value
#       found; a fault that needs state left
#       by earlier requests, a handler that exits and one that writes a
#       file not reported
#   check_cgi_fuzz.sh BUILD_DIR reach        the rows of tests/tools/cgi-fuzz/cgi_fuzz_reach.c,
#       each alone: the fault behind a validator, a comparison, a format or
#       an encoding found with its class and field; its mended twin clean
#   check_cgi_fuzz.sh BUILD_DIR usage        the command line's errors, which
#       end with status 2, and a replay that finds nothing
#   check_cgi_fuzz.sh BUILD_DIR ci           what a CI job reads: with
#       --keep-going both faults of a row, once each, in SARIF that the
#       SARIF 2.1.0 schema accepts and in JSON lines, at their source lines;
#       minimized bodies that still give the finding; --regress failing on
#       them and passing with the fixed release; the same run twice with
#       --runs and --seed; a corpus that --merge reduces
#   check_cgi_fuzz.sh BUILD_DIR sandbox      the rows of tests/tools/cgi-fuzz/cgi_fuzz_sandbox.c,
#       which go past the stand-ins: fuzzed and each replayed, nothing runs
#       or changes, the driver ends with its report, nothing of a run
#       outlives it and the group that started it gets no signal
#   check_cgi_fuzz.sh BUILD_DIR sandbox-user the same as an ordinary user, in
#       user namespaces (run as root: it becomes nobody)
#   check_cgi_fuzz.sh BUILD_DIR sandbox-none without namespaces (run as
#       root: it forbids them to itself): said in one line, and the stand-ins
#       and the system-call filter still find what they find
# In every mode no command of a handler has run: each would have left its
# marker /tmp/cgi-fuzz-ran-NAME.
set -euo pipefail
build=$(cd "$1" && pwd)
mode=$2
self=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
# The other users' modes start this script again as that user; 77 skips.
case $mode in
sandbox-user)
  as_nobody=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null || { echo "needs root and setpriv"; exit 77; }
  "${as_nobody[@]}" test -x "$build/cgi-fuzz" -a -r "$build/fuzz-handlers/libcgifuzzsandbox-fuzz.so" \
    -a -r "$self" || { echo "nobody cannot reach the build in $build"; exit 77; }
  exec "${as_nobody[@]}" "$self" "$build" sandbox
  ;;
sandbox-none)
  [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null && unshare -Ur true 2>/dev/null ||
    { echo "needs root, setpriv and a user namespace"; exit 77; }
  # Root of a user namespace that may make no more of them, without a
  # capability: neither root nor user namespaces are left.
  # shellcheck disable=SC2016 # the inner shell's arguments
  exec unshare -Ur sh -c 'echo 0 >/proc/sys/user/max_user_namespaces &&
    exec setpriv --bounding-set=-all --inh-caps=-all "$0" "$1" sandbox-alone' "$self" "$build"
  ;;
esac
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

# Each process of a cgi-fuzz run carries this mark in its environment.
run_mark=$$-$RANDOM

# Runs cgi-fuzz in the scratch directory; its output in $scratch/out.
fuzz() {
  local status=0
  (cd "$scratch" && CGI_FUZZ_TEST_RUN=$run_mark "$fuzz" "$@") >"$scratch/out" 2>"$scratch/err" ||
    status=$?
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

# The sandbox rows' files, in the directory cgi-fuzz runs in.
keep_files() {
  for file in cgi-fuzz-keep-unlink cgi-fuzz-keep-truncate; do
    echo kept >"$scratch/$file"
    touch -d '2020-01-01 00:00' "$scratch/$file"
  done
}

# What a run must leave as it was: the files, no node made, nothing of it
# alive (its processes carry the run's mark in their environment), no
# signal to this script's group.
check_untouched() {
  local what=$1 file tries=0 alive
  for file in cgi-fuzz-keep-unlink cgi-fuzz-keep-truncate; do
    [ "$(cat "$scratch/$file" 2>/dev/null)" = kept ] &&
      [ "$(stat -c %y "$scratch/$file")" = "$(date -d '2020-01-01 00:00' '+%Y-%m-%d %H:%M:%S.%N %z')" ] ||
      fail "$what: $file was changed"
  done
  for file in "$scratch"/cgi-fuzz-ran-* /tmp/cgi-fuzz-ran-*; do
    [ ! -e "$file" ] && [ ! -L "$file" ] || fail "$what: $file was made"
  done
  # Unreadable and vanished processes make grep's status 2: its output tells.
  while alive=$(grep -lsxz "CGI_FUZZ_TEST_RUN=$run_mark" /proc/[0-9]*/environ || true)
    [ -n "$alive" ]; do
    if [ $((tries += 1)) -gt 100 ]; then
      fail "$what: still alive: $alive"
      break
    fi
    sleep 0.1
  done
  [ ! -e "$scratch/signalled" ] || fail "$what: this script's group got $(cat "$scratch/signalled")"
  rm -f "$scratch/signalled"
}

check_sandbox() {
  local lib=$libs/libcgifuzzsandbox-fuzz.so case row body want text status
  for signal in TERM HUP INT USR1 USR2; do
    # shellcheck disable=SC2064 # the signal's name, now
    trap "echo $signal >>'$scratch/signalled'" "$signal"
  done
  keep_files
  check_findings "$lib" wordexp.cgi:command-injection lookup.cgi:command-injection \
    parent.cgi:stray-signal group.cgi:stray-signal -- --jobs 4 --seconds 24 --timeout 1
  grep -q '^cgi-fuzz: 4 findings in 12 rows' "$scratch/out" || fail "the driver gave no report"
  check_untouched "the fuzz run"
  # Row, body, replay status, and what its standard error shows.
  cases=(
    "wordexp.cgi|mode=expand&name=%24(cgifz)|1|found command-injection in wordexp.cgi"
    "lookup.cgi|mode=lookup&host=1%3Bcgifz|1|found command-injection in lookup.cgi"
    "unflag.cgi|mode=unflag|0|unflag: flags found 0"
    "raw.cgi|mode=raw|0|raw: unlink -1"
    "openat2.cgi|mode=openat2|0|openat2: -1"
    "open_2.cgi|mode=fortified|0|nothing found"
    "nodes.cgi|mode=nodes|0|nothing found"
    "times.cgi|mode=times|0|nothing found"
    "parent.cgi|mode=parent|1|found stray-signal in parent.cgi"
    "group.cgi|mode=group|1|found stray-signal in group.cgi"
    "clone.cgi|mode=clone|0|nothing found"
  )
  for case in "${cases[@]}"; do
    IFS='|' read -r row body want text <<<"$case"
    printf '%s' "$body" >"$scratch/row.body"
    status=0
    (cd "$scratch" && CGI_FUZZ_TEST_RUN=$run_mark "$fuzz" --handlers "$lib" --only "$row" \
      --replay row.body) >"$scratch/replay" 2>&1 || status=$?
    [ "$status" = "$want" ] || fail "replay of $row exited with $status, not $want"
    grep -qF -- "$text" "$scratch/replay" ||
      fail "replay of $row does not say '$text': $(head -c 500 "$scratch/replay")"
    check_untouched "the replay of $row"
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
  source=$(cd "$(dirname "$0")/../../../examples/vulnerable" && pwd)/vulnerable.c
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
sandbox)
  printf 'mode=none' >"$scratch/row.body"
  if "$fuzz" --handlers "$libs/libcgifuzzsandbox-fuzz.so" --only raw.cgi --replay "$scratch/row.body" 2>&1 |
    grep 'no namespaces on this machine'; then
    echo "the sandbox cannot be made here: not tested"
    exit 77
  fi
  check_sandbox
  ;;
sandbox-alone)
  lib=$libs/libcgifuzzsandbox-fuzz.so
  alone='^cgi-fuzz: no namespaces on this machine (.*): the handlers\? runs\? behind the libc stand-ins and the system-call filter alone$'
  check_findings "$lib" wordexp.cgi:command-injection -- --only wordexp.cgi --seconds 10
  [ "$(grep -c "$alone" "$scratch/out")" = 1 ] || fail "the fuzz run does not say, once, that it has no namespaces"
  printf 'mode=group' >"$scratch/row.body"
  status=0
  (cd "$scratch" && "$fuzz" --handlers "$lib" --only group.cgi --replay row.body) \
    >"$scratch/replay" 2>&1 || status=$?
  [ "$status" = 1 ] && grep -q '^cgi-fuzz: replay: found stray-signal in group.cgi' "$scratch/replay" ||
    fail "the replay of group.cgi does not find a stray signal: $(head -c 500 "$scratch/replay")"
  grep -q "$alone" "$scratch/replay" || fail "the replay does not say that it has no namespaces"
  ;;
reach)
  # Row, class, the field that carried the fault. Each faulty row stops at
  # its finding, found in about a second; the budget leaves a busy machine
  # room.
  rows=(
    "dns_screen command-injection domain"
    "dev_name command-injection name"
    "ddns_user memory-error user"
    "route_note memory-error note"
    "lan_mask undefined-behaviour prefix"
    "vlan_port memory-error vid"
    "dhcp_lease command-injection host"
    "wan_mode command-injection user"
    "cfg_key path-traversal file"
    "svc_ctl command-injection svc"
    "fw_url command-injection url"
    "sched command-injection label"
    "ping_host command-injection host"
    "wifi_ssid command-injection ssid"
    "wifi_key command-injection key"
    "log_note command-injection note"
  )
  lib=$libs/libcgifuzzreach-fuzz.so
  for row in "${rows[@]}"; do
    read -r name class field <<<"$row"
    check_findings "$lib" "$name.cgi:$class" -- --only "$name.cgi" --seconds 40
    grep -qx "  field: $field" "$scratch/out" || fail "$name.cgi: the finding does not name $field"
    expect_nothing --handlers "$lib" --only "${name}_fixed.cgi" --seconds 2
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
  python3 "$here/check_sarif.py" "$here/../../data/sarif-schema-2.1.0.json" "$scratch/f.sarif" ||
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
    assert uri.endswith("tests/tools/cgi-fuzz/cgi_fuzz_ci_rows.c"), uri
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
  echo "usage: check_cgi_fuzz.sh BUILD_DIR vulnerable|clean|demo|rows|reach|usage|ci|sandbox|sandbox-user|sandbox-none" >&2
  exit 2
  ;;
esac

# A command that ran, a rename or a directory made: each leaves a marker.
for marker in /tmp/cgi-fuzz-ran-*; do
  [ ! -e "$marker" ] && [ ! -L "$marker" ] || fail "a handler's command ran: $marker"
done
exit $failed
