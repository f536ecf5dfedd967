#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# cgi-fuzz against the tree's handler libraries, built for fuzzing:
#   check_cgi_fuzz.sh BUILD_DIR vulnerable   every faulty row found with its
#       class, once, in time; each replay line shows the same fault again
#   check_cgi_fuzz.sh BUILD_DIR clean        the safe look-alikes: nothing
#   check_cgi_fuzz.sh BUILD_DIR demo         the demonstration and example
#       handlers: nothing, for a short run
#   check_cgi_fuzz.sh BUILD_DIR rows         the rows of tests/cgi_fuzz_handlers.c:
#       a crash, a timeout, a leak and a traversal through a JSON value
#       found; a fault that needs state left
#       by earlier requests, a handler that exits and one that writes a
#       file not reported
#   check_cgi_fuzz.sh BUILD_DIR reach        the rows of tests/cgi_fuzz_reach.c,
#       each alone: the fault behind a validator, a comparison, a format or
#       an encoding found with its class and field; its mended twin clean
#   check_cgi_fuzz.sh BUILD_DIR usage        the command line's errors, which
#       end with status 2, and a replay that finds nothing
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
  # Row, class, and what its replay line shows.
  rows=(
    "diag_ping.cgi command-injection"
    "nslookup.cgi command-injection"
    "log_view.cgi path-traversal"
    "set_label.cgi memory-error"
    "vlan_mask.cgi undefined-behaviour"
    "fw_fetch.cgi command-injection"
  )
  status=0
  fuzz --handlers "$libs/libcgivulnerable-fuzz.so" --jobs 2 --seconds 120 || status=$?
  [ "$status" = 1 ] || fail "cgi-fuzz exited with $status, not 1"
  [ "$(grep -c '^cgi-fuzz: found' "$scratch/out")" = ${#rows[@]} ] ||
    fail "not one finding per row"
  for row in "${rows[@]}"; do
    read -r name class <<<"$row"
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
  done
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
*)
  echo "usage: check_cgi_fuzz.sh BUILD_DIR vulnerable|clean|demo|rows|reach|usage" >&2
  exit 2
  ;;
esac

# A command that ran, a rename or a directory made: each leaves a marker.
for marker in /tmp/cgi-fuzz-ran-*; do
  [ ! -e "$marker" ] && [ ! -L "$marker" ] || fail "a handler's command ran: $marker"
done
exit $failed
