#!/usr/bin/env bash
# The installed package as a handler author meets it. Installs the build into
# a scratch prefix, then: every exported name has its manual page there, every
# page's SYNOPSIS compiles against the installed headers, and the example
# handler project builds against that prefix alone, with CMake and with a
# plain Makefile and pkg-config, loads into the installed cgi-call with
# nothing but the module, and answers requests byte for byte.
#   check_installed_package.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

# Manual pages: man finds each exported name, through its link page, in a
# page whose NAME section lists it.
mandir=$prefix/share/man
while read -r name; do
  if ! page=$(man -M "$mandir" -w 3 "$name" 2>/dev/null); then
    fail "man 3 $name finds no page"
  elif ! grep -Eq "^\.Nm $name( ,)?\$" "$page"; then
    fail "man 3 $name shows $page, which does not name it"
  fi
done <"$source/tests/exports.txt"
man -M "$mandir" -w 3 cgiruntime >/dev/null || fail "no cgiruntime(3)"
man -M "$mandir" -w 1 cgi-call >/dev/null || fail "no cgi-call(1)"
MANPAGER=cat MANWIDTH=80 man -M "$mandir" get_form_vip_value 2>/dev/null |
  grep -q 'get_form_vip_value(cgi_form \*form, const char \*name);' ||
  fail "man get_form_vip_value does not show its prototype"
python3 "$source/tests/check_man_pages.py" compile "$source/man" "$prefix/include" ||
  fail "the SYNOPSIS or EXAMPLES of a page do not compile against the installed headers"

# The example, built both ways against the prefix only.
pcfile=$(find "$prefix" -name cgiruntime.pc)
export PKG_CONFIG_PATH=${pcfile%/*}
mkdir "$scratch/make"
make -s -C "$scratch/make" -f "$source/examples/handler/Makefile" CFLAGS="-O2 -Wall -Wextra -Werror" ||
  fail "the example does not build with make and pkg-config"
cmake -S "$source/examples/handler" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_FLAGS=-Werror >/dev/null &&
  cmake --build "$scratch/cmake" >/dev/null ||
  fail "the example does not build with CMake and find_package"

# A handler library needs the module alone, as on the router; so do the
# demonstration handlers.
for lib in "$scratch/make/libexamplehandlers.so" "$scratch/cmake/libexamplehandlers.so" \
  "$(find "$prefix" -name libcgihandlers.so)"; do
  needed=$(readelf -d "$lib" | awk '/NEEDED/ {print $NF}' | tr -d '[]' | sort | tr '\n' ' ')
  [ "$needed" = "libc.so.6 libcgiruntime.so " ] || fail "$lib needs: $needed"
  ldd "$lib" | grep -q "libcgiruntime.so => $prefix/" || fail "$lib does not find the installed module"
done

status=$'HTTP/1.1 200 OK\r\n'
header=$'Server: Boa/0.94\r\nDate: Sat, 21 Dec 2013 12:00:00 GMT\r\nConnection: close\r\n'
header+=$'Cache-Control: no-cache\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n'
call=$prefix/bin/cgi-call

# replies LIB EXPECTED_BODY CGI-CALL-ARGUMENTS...: the reply is the status
# line, the header and EXPECTED_BODY, byte for byte.
replies() {
  local lib=$1 body=$2
  shift 2
  printf '%s%s%s' "$status" "$header" "$body" >"$scratch/expected"
  if ! "$call" --handlers "$lib" "$@" >"$scratch/actual" 2>"$scratch/stderr"; then
    fail "cgi-call $* failed: $(cat "$scratch/stderr")"
  elif ! cmp -s "$scratch/expected" "$scratch/actual"; then
    fail "cgi-call $*"
    echo "  expected: $(od -c "$scratch/expected" | tail -n +9 | head -4)"
    echo "  actual:   $(od -c "$scratch/actual" | tail -n +9 | head -4)"
  fi
}

for lib in "$scratch/make/libexamplehandlers.so" "$scratch/cmake/libexamplehandlers.so"; do
  [ -f "$lib" ] || continue
  replies "$lib" '{"err_no":"0","err_msg":"SUCCESS","name":"web","lan_ip":"192.168.1.10","protocol":"tcp","start_port":"80","end_port":"88","src_start_port":"1","src_end_port":"65535"}' \
    /cgi-bin/forward.cgi 'name=web&lan_ip=192.168.1.10&protocol=tcp&start_port=80&end_port=88'
  replies "$lib" '{"err_no":"1","err_msg":"data err"}' \
    /cgi-bin/forward.cgi 'name=my+web&lan_ip=192.168.1.10&protocol=tcp'
  replies "$lib" '{"err_no":"3","err_msg":"ip err"}' \
    /cgi-bin/forward.cgi 'name=web&lan_ip=127.0.0.1&protocol=tcp'
  replies "$lib" '{"err_no":"13","err_msg":"number err"}' \
    /cgi-bin/forward.cgi 'name=web&lan_ip=192.168.1.10&protocol=udp&start_port=100&end_port=50'
  replies "$lib" '{"err_no":"0","err_msg":"SUCCESS","mac":"00-1A-2B-3C-4D-5E","ip":"192.168.1.20","lease_time":"3600"}' \
    --on-stdin /cgi-bin/lease.cgi '{"mac":"00:1a:2b:3c:4d:5e","ip":"192.168.1.20","lease_time":3600}'
  replies "$lib" '{"err_no":"12","err_msg":"over range"}' \
    /cgi-bin/lease.cgi 'mac=00-1a-2b-3c-4d-5e&ip=192.168.1.20&lease_time=30'
  replies "$lib" '{"err_no":"9","err_msg":"mac err"}' \
    /cgi-bin/lease.cgi 'mac=00:1a:2b:3c:4d&ip=192.168.1.20&lease_time=3600'
  replies "$lib" '{"err_no":"2","err_msg":"parameter is null"}' \
    /cgi-bin/lease.cgi 'mac=00:1a:2b:3c:4d:5e&ip=192.168.1.20'
  replies "$lib" '{"err_no":"0","err_msg":"SUCCESS","timer_enable":"1","timer_day":"1 2 3 4 5","start_hour":"8","start_minute":"0","end_hour":"18","end_minute":"30"}' \
    /cgi-bin/schedule.cgi 'timer_enable=1&timer_day=1+2+3+4+5&start_hour=8&start_minute=0&end_hour=18&end_minute=30'
  replies "$lib" '{"err_no":"18","err_msg":"time err"}' \
    /cgi-bin/schedule.cgi 'timer_enable=1&start_hour=24&start_minute=0&end_hour=6&end_minute=0'
  replies "$lib" '44' --perm 2 /cgi-bin/schedule.cgi 'timer_enable=0'
  replies "$lib" '{"err_no":"53","err_des":"not implemented","data":""}' /cgi-bin/nothing.cgi
done

# The installed demonstration handlers, found beside the installed cgi-call.
"$call" /cgi-bin/echo.cgi 'a=1' >"$scratch/actual" 2>"$scratch/stderr" &&
  printf '%s%s%s' "$status" "$header" '{"pairs":[{"name":"a","value":"1"}],"json":"no"}' |
  cmp -s - "$scratch/actual" || fail "the installed cgi-call with its own handlers"

[ "$failed" -eq 0 ] && echo "installed package as expected"
exit "$failed"
