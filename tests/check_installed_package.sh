#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed package as a handler author meets it. Installs the build into
# a scratch prefix, then: every exported name and every tool has its manual
# page there, every page's SYNOPSIS compiles against the installed headers,
# the handlers of the README and cgiruntime(3) build and run with exactly
# the commands those texts show, and the example handler project builds against that prefix alone, with
# CMake and with a plain Makefile and pkg-config, loads into the installed
# cgi-call (and cgi-host) with nothing but the module, and answers requests
# byte for byte. With the host, the installed cgi-host serves the installed
# demo pages and handlers through curl, from the prefix and from a copy of it
# moved elsewhere, with the libraries of the tree it was started from.
#   check_installed_package.sh BUILD_DIR SOURCE_DIR [with-host]
set -euo pipefail
# No "COMMAND | grep -q": grep ends at its first match, and the command's
# next write then fails with SIGPIPE, which pipefail takes for a failure.
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
with_host=${3:-}
scratch=$(mktemp -d)
hosts=()
cleanup() {
  # Only the servers started here, by their process ids.
  for pid in "${hosts[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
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
tools="cgi-call:1 func-statd:8"
[ -n "$with_host" ] && tools+=" cgi-host:1"
[ -x "$prefix/bin/cgi-fuzz" ] && tools+=" cgi-fuzz:1"
for tool in $tools; do
  page=$(man -M "$mandir" -w "${tool%:*}" 2>/dev/null) || page=none
  [ "$page" = "$mandir/man${tool#*:}/${tool%:*}.${tool#*:}" ] ||
    fail "man ${tool%:*} shows $page, not ${tool%:*}(${tool#*:})"
done
MANPAGER=cat MANWIDTH=80 man -M "$mandir" get_form_vip_value 2>/dev/null |
  grep -q 'get_form_vip_value(cgi_form \*form, const char \*name);' ||
  fail "man get_form_vip_value does not show its prototype"
python3 "$source/tests/check_man_pages.py" compile "$source/man" "$prefix/include" ||
  fail "the SYNOPSIS or EXAMPLES of a page do not compile against the installed headers"

status=$'HTTP/1.1 200 OK\r\n'
header=$'Server: Boa/0.94\r\nDate: Sat, 21 Dec 2013 12:00:00 GMT\r\nConnection: close\r\n'
header+=$'Cache-Control: no-cache\r\nContent-Type: text/plain; charset=UTF-8\r\n\r\n'

# The handler of the README and the one of cgiruntime(3), written, built and
# run with the commands those texts show, in a shell that has nothing set
# for pkg-config: what the text says must be enough.
sessions="$source/tests/doc_session.py"
python3 "$sessions" lint "$source/README.md" "$source"/man/*.[1-8] ||
  fail "a build with pkg-config is shown without the run path or PKG_CONFIG_PATH"
for doc in README.md man/cgiruntime.3; do
  dir=$scratch/session-${doc##*/}
  if ! python3 "$sessions" extract "$source/$doc" "$dir" "$prefix"; then
    fail "$doc: no build to follow"
  elif ! (cd "$dir" && env -u PKG_CONFIG_PATH -u PKG_CONFIG_LIBDIR bash -e build.sh) \
    >"$dir/build.log" 2>&1; then
    fail "$doc: the build as shown fails: $(cat "$dir/build.log")"
  elif [ -f "$dir/expected" ]; then
    (cd "$dir" && env -u PKG_CONFIG_PATH -u LD_LIBRARY_PATH bash -e run.sh) >"$dir/reply" \
      2>"$dir/stderr" || fail "$doc: the run as shown fails: $(cat "$dir/stderr")"
    { printf '%s' "$status$header" && cat "$dir/expected"; } | cmp -s - "$dir/reply" ||
      fail "$doc: the run does not print what the text shows: $(cat "$dir/reply")"
  fi
done
# cgi-host(1) builds cgiruntime(3)'s handler: the same way.
python3 "$sessions" extract "$source/man/cgi-host.1" "$scratch/session-cgi-host.1" "$prefix" &&
  cmp -s "$scratch/session-cgiruntime.3/build.sh" "$scratch/session-cgi-host.1/build.sh" ||
  fail "cgi-host(1) and cgiruntime(3) show different builds of ports.c"

# The example, built both ways against the prefix only.
pcfile=$(find "$prefix" -name cgiruntime.pc)
export PKG_CONFIG_PATH=${pcfile%/*}
mkdir "$scratch/make"
make -s -C "$scratch/make" -f "$source/examples/handler/Makefile" CFLAGS="-O2 -Wall -Wextra -Werror" ||
  fail "the example does not build with make and pkg-config"
# Run from the sources, the Makefile builds only into a directory named for
# it, and refuses to build without one; either way nothing lands in the
# source tree.
before=$(ls -A "$source" "$source/examples/handler")
make -s -C "$source" -f examples/handler/Makefile BUILD_DIR="$scratch/named" ||
  fail "the example does not build into BUILD_DIR"
[ -f "$scratch/named/libexamplehandlers.so" ] || fail "make BUILD_DIR=DIR built nothing in DIR"
if make -s -C "$source" -f examples/handler/Makefile >"$scratch/refused" 2>&1; then
  fail "make -f examples/handler/Makefile in the sources built beside them"
fi
grep -q "holds the example's sources" "$scratch/refused" ||
  fail "make in the sources does not say why it stops: $(cat "$scratch/refused")"
after=$(ls -A "$source" "$source/examples/handler")
[ "$before" = "$after" ] || fail "make wrote into the source tree: $(diff <(echo "$before") <(echo "$after"))"
cmake -S "$source/examples/handler" -B "$scratch/cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_C_FLAGS=-Werror >/dev/null &&
  cmake --build "$scratch/cmake" >/dev/null ||
  fail "the example does not build with CMake and find_package"

# A handler library needs the module alone, as on the router; so do the
# demonstration handlers.
for lib in "$scratch/make/libexamplehandlers.so" "$scratch/cmake/libexamplehandlers.so" \
  "$(find "$prefix" -name libcgihandlers.so)"; do
  needed=$(readelf -d "$lib" | awk '/NEEDED/ {print $NF}' | tr -d '[]' | sort | tr '\n' ' ')
  [ "$needed" = "libc.so.6 libcgiruntime.so.1 " ] || fail "$lib needs: $needed"
  grep -q "libcgiruntime.so.1 => $prefix/" <<<"$(ldd "$lib")" || fail "$lib does not find the installed module"
done

call=$prefix/bin/cgi-call

# same WHAT: the reply in $scratch/actual is the status line, the header and
# the body in $scratch/expected, byte for byte.
same() {
  { printf '%s' "$status$header" && cat "$scratch/expected"; } >"$scratch/reply"
  if ! cmp -s "$scratch/reply" "$scratch/actual"; then
    fail "$1"
    printf '  expected: %q\n  actual:   %q\n' "$(cat "$scratch/reply")" "$(cat "$scratch/actual")"
  fi
}

# The example's requests, each EXPECTED_BODY PATH BODY, for cgi-call and
# for cgi-host alike. A JSON body reaches the module on descriptor 0, as
# the web server passes it.
cases=(
  '{"err_no":"0","err_msg":"SUCCESS","name":"web","lan_ip":"192.168.1.10","protocol":"tcp","start_port":"80","end_port":"88","src_start_port":"1","src_end_port":"65535"}'
  /cgi-bin/forward.cgi 'name=web&lan_ip=192.168.1.10&protocol=tcp&start_port=80&end_port=88'
  '{"err_no":"1","err_msg":"data err"}'
  /cgi-bin/forward.cgi 'name=my+web&lan_ip=192.168.1.10&protocol=tcp'
  '{"err_no":"3","err_msg":"ip err"}'
  /cgi-bin/forward.cgi 'name=web&lan_ip=127.0.0.1&protocol=tcp'
  '{"err_no":"13","err_msg":"number err"}'
  /cgi-bin/forward.cgi 'name=web&lan_ip=192.168.1.10&protocol=udp&start_port=100&end_port=50'
  '{"err_no":"0","err_msg":"SUCCESS","mac":"00-1A-2B-3C-4D-5E","ip":"192.168.1.20","lease_time":"3600"}'
  /cgi-bin/lease.cgi '{"mac":"00:1a:2b:3c:4d:5e","ip":"192.168.1.20","lease_time":3600}'
  '{"err_no":"12","err_msg":"over range"}'
  /cgi-bin/lease.cgi 'mac=00-1a-2b-3c-4d-5e&ip=192.168.1.20&lease_time=30'
  '{"err_no":"9","err_msg":"mac err"}'
  /cgi-bin/lease.cgi 'mac=00:1a:2b:3c:4d&ip=192.168.1.20&lease_time=3600'
  '{"err_no":"2","err_msg":"parameter is null"}'
  /cgi-bin/lease.cgi 'mac=00:1a:2b:3c:4d:5e&ip=192.168.1.20'
  '{"err_no":"0","err_msg":"SUCCESS","timer_enable":"1","timer_day":"1 2 3 4 5","start_hour":"8","start_minute":"0","end_hour":"18","end_minute":"30"}'
  /cgi-bin/schedule.cgi 'timer_enable=1&timer_day=1+2+3+4+5&start_hour=8&start_minute=0&end_hour=18&end_minute=30'
  '{"err_no":"18","err_msg":"time err"}'
  /cgi-bin/schedule.cgi 'timer_enable=1&start_hour=24&start_minute=0&end_hour=6&end_minute=0'
  '{"err_no":"53","err_des":"not implemented","data":""}'
  /cgi-bin/nothing.cgi ''
)
# Refused by the permission gate: schedule.cgi admits level 0 only.
refused=(44 /cgi-bin/schedule.cgi 'timer_enable=0')

# through_cgi_call LIB [OPTIONS] EXPECTED PATH BODY...: each case through
# the installed cgi-call.
through_cgi_call() {
  local lib=$1 options=()
  shift
  while [ "${1:0:2}" = "--" ]; do
    options+=("$1" "$2")
    shift 2
  done
  while [ $# -gt 0 ]; do
    printf '%s' "$1" >"$scratch/expected"
    local args=("$2")
    [ -n "$3" ] && args+=("$3")
    [ "${3:0:1}" = "{" ] && args=(--on-stdin "${args[@]}")
    if ! "$call" --handlers "$lib" "${options[@]}" "${args[@]}" >"$scratch/actual" \
      2>"$scratch/stderr"; then
      fail "cgi-call ${options[*]} ${args[*]} failed: $(cat "$scratch/stderr")"
    else
      same "cgi-call --handlers $lib ${options[*]} ${args[*]}"
    fi
    shift 3
  done
}

# start_host PROGRAM ARGUMENTS...: starts cgi-host on a free loopback port;
# sets host_pid, host_url and host_log (its standard output and error).
start_host() {
  host_log=$scratch/host-$((${#hosts[@]} + 1))
  "$@" --listen 127.0.0.1:0 >"$host_log.out" 2>"$host_log.err" &
  host_pid=$!
  hosts+=("$host_pid")
  host_url=
  for _ in $(seq 400); do
    host_url=$(sed -n 's|^cgi-host: serving \(http://[^ ]*\) from .*|\1|p' "$host_log.out")
    [ -n "$host_url" ] && return 0
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "$* did not start: $(cat "$host_log.err")"
  return 1
}

# stop_host: SIGTERM, and a clean exit.
stop_host() {
  local code=0
  kill -TERM "$host_pid"
  wait "$host_pid" || code=$?
  [ "$code" -eq 0 ] || fail "cgi-host exited with $code: $(cat "$host_log.err")"
}

# through_cgi_host EXPECTED PATH BODY...: each case through the running
# cgi-host with curl.
through_cgi_host() {
  while [ $# -gt 0 ]; do
    printf '%s' "$1" >"$scratch/expected"
    local data=()
    if [ "${3:0:1}" = "{" ]; then
      data=(-H 'Content-Type: application/json' --data-binary "$3")
    elif [ -n "$3" ]; then
      data=(--data-binary "$3")
    fi
    if ! curl -sS -i "${data[@]}" "$host_url${2#/}" >"$scratch/actual" 2>"$scratch/stderr"; then
      fail "curl $2 failed: $(cat "$scratch/stderr")"
    else
      same "cgi-host $2 $3"
    fi
    shift 3
  done
}

# libraries_from TREE: cgi-host and the processes it started have loaded
# the project's libraries from TREE and from nowhere else.
libraries_from() {
  local pids=$host_pid stat line fields
  # Its children: the launcher and the collector. A stat line reads
  # "PID (NAME) STATE PPID ...", and NAME may hold anything.
  for stat in /proc/[0-9]*/stat; do
    read -r line 2>/dev/null <"$stat" || continue
    read -ra fields <<<"${line##*) }"
    if [ "${fields[1]}" = "$host_pid" ]; then
      pids+=" ${stat//[^0-9]/}"
    fi
  done
  local loaded
  loaded=$(for pid in $pids; do cat "/proc/$pid/maps" 2>/dev/null; done |
    grep -o '/[^ ]*/libcgi[a-z]*\.so[.0-9]*$' | sort -u)
  # The module by its file's name, which the loader resolves the links to.
  for lib in 'libcgiruntime\.so\.[0-9.]*' 'libcgiplatform\.so' 'libcgihandlers\.so'; do
    grep -q "/$lib\$" <<<"$loaded" || fail "cgi-host from $1 has not loaded $lib"
  done
  while read -r path; do
    case $path in
    "$1"/* | "") ;;
    *) fail "cgi-host from $1 has loaded $path" ;;
    esac
  done <<<"$loaded"
}

examples=("$scratch/make/libexamplehandlers.so" "$scratch/cmake/libexamplehandlers.so")
for lib in "${examples[@]}"; do
  [ -f "$lib" ] || continue
  through_cgi_call "$lib" "${cases[@]}"
  through_cgi_call "$lib" --perm 2 "${refused[@]}"
  if [ -n "$with_host" ]; then
    if start_host "$prefix/bin/cgi-host" --no-collector --handlers "$lib"; then
      through_cgi_host "${cases[@]}"
      stop_host
    fi
    if start_host "$prefix/bin/cgi-host" --no-collector --handlers "$lib" --perm 2; then
      through_cgi_host "${refused[@]}"
      stop_host
    fi
  fi
done

# The installed demonstration handlers, found beside the installed cgi-call.
printf '%s' '{"pairs":[{"name":"a","value":"1"}],"json":"no"}' >"$scratch/expected"
if "$call" /cgi-bin/echo.cgi 'a=1' >"$scratch/actual" 2>"$scratch/stderr"; then
  same "the installed cgi-call with its own handlers"
else
  fail "the installed cgi-call with its own handlers: $(cat "$scratch/stderr")"
fi

# demo_host TREE: cgi-host of an installed tree, with nothing but its
# defaults, serves that tree's demo pages, handlers and collector.
demo_host() {
  local tree=$1 pages=$1/share/cgiruntime/web
  for program in cgi-host cgi-launcher func-statd; do
    ! grep -q 'not found' <<<"$(ldd "$tree/bin/$program")" || fail "$tree/bin/$program lacks a library"
  done
  grep -q "libcgiplatform.so => $tree/" <<<"$(ldd "$tree/bin/cgi-host")" ||
    fail "$tree/bin/cgi-host does not find its platform library in $tree"
  start_host "$tree/bin/cgi-host" || return 0
  grep -qx "cgi-host: started $tree/bin/func-statd on /tmp/func_stat" "$host_log.err" ||
    fail "cgi-host from $tree did not start its own collector: $(cat "$host_log.err")"
  libraries_from "$tree"
  for page in index.html sample-style.tar.gz; do
    curl -sS "$host_url$page" | cmp -s - "$pages/$page" || fail "cgi-host from $tree: /$page"
  done
  through_cgi_host '{"pairs":[{"name":"a","value":"1"}],"json":"no"}' /cgi-bin/echo.cgi 'a=1'
  # The sample style installs into the working copy, which then serves it.
  printf '%s' '{"err_no":"0","err_msg":"SUCCESS"}' >"$scratch/expected"
  curl -sS -i -F "style_file=@$pages/sample-style.tar.gz" "${host_url}cgi-bin/set_style.cgi" \
    >"$scratch/actual" || true
  same "cgi-host from $tree: the sample style"
  grep -q Night <<<"$(curl -sS "${host_url}theme.js")" || fail "cgi-host from $tree: the new style"
  stop_host
  grep -q '^func-statd:   echo.cgi  *1  *3$' "$host_log.out" ||
    fail "cgi-host from $tree: the collector's table: $(cat "$host_log.out")"
}

if [ -n "$with_host" ]; then
  demo_host "$prefix"
  # Moved elsewhere, the tree still finds its own libraries and pages.
  cp -a "$prefix" "$scratch/moved"
  demo_host "$scratch/moved"
fi

# A handler library built for fuzzing with the pkg-config line alone, and
# with the CMake package's one function, is fuzzed by the installed
# cgi-fuzz, which finds a planted fault of each library.
# fuzzed_finds LIB ROW CLASS
fuzzed_finds() {
  local status=0
  (cd "$scratch" && "$prefix/bin/cgi-fuzz" --handlers "$1" --only "$2" --seconds 60) \
    >"$scratch/fuzz.out" 2>&1 || status=$?
  [ "$status" = 1 ] && grep -qx "cgi-fuzz: found $3 in $2" "$scratch/fuzz.out" ||
    fail "the installed cgi-fuzz on $1 finds no $3 in $2: $(tail -n 5 "$scratch/fuzz.out")"
}
# The CI example's commands, as its GitHub workflow and GitLab job run them
# (each a step of examples/ci/cgi-fuzz-ci.sh), in a project whose src/
# holds a row with two faults: a pull request's run fuzzes, finds both and
# writes SARIF that the schema accepts and a coverage report; the next
# run's regression step fails on them, and passes once the source is fixed.
# ci_commands YAML: the workflow's commands, in order.
ci_commands() {
  sed -n -e 's/^ *run: *\(ci\/cgi-fuzz-ci.sh .*\)$/\1/p' -e 's/^ *- \(ci\/cgi-fuzz-ci.sh .*\)$/\1/p' "$1"
}
# ci_steps PROJECT EXPECTED COMMAND...: each command in the project with the
# installed tools, exiting with the status EXPECTED gives in turn.
ci_steps() {
  local project=$1 expected=($2) step status
  shift 2
  for step in "$@"; do
    status=0
    (cd "$project" && PATH="$prefix/bin:$PATH" FUZZ_SECONDS=8 sh -c "$step") \
      >"$project/step.log" 2>&1 || status=$?
    [ "$status" = "${expected[0]}" ] ||
      fail "CI example: '$step' exited with $status, not ${expected[0]}: $(tail -n 5 "$project/step.log")"
    expected=("${expected[@]:1}")
  done
}
ci_example() {
  local project=$scratch/ci-project github gitlab
  mkdir -p "$project/src" "$project/ci"
  cp "$source/examples/ci/cgi-fuzz-ci.sh" "$project/ci/"
  cp "$1" "$project/src/rows.c"
  mapfile -t github < <(ci_commands "$source/examples/ci/github-actions.yml")
  mapfile -t gitlab < <(ci_commands "$source/examples/ci/gitlab-ci.yml")
  [ "${github[*]}" = "ci/cgi-fuzz-ci.sh build ci/cgi-fuzz-ci.sh regress ci/cgi-fuzz-ci.sh fuzz" ] ||
    fail "the GitHub workflow's commands are not build, regress, fuzz: ${github[*]}"
  [ "${gitlab[*]}" = "ci/cgi-fuzz-ci.sh build ci/cgi-fuzz-ci.sh regress ci/cgi-fuzz-ci.sh fuzz ci/cgi-fuzz-ci.sh regress" ] ||
    fail "the GitLab job's commands are not build, regress, fuzz, regress: ${gitlab[*]}"
  # A first pull request: nothing saved yet, then both faults found.
  ci_steps "$project" "0 0 1" "${github[@]}"
  python3 "$source/tests/tools/cgi-fuzz/check_sarif.py" "$source/tests/data/sarif-schema-2.1.0.json" \
    "$project/cgi-fuzz.sarif" || fail "CI example: the SARIF log does not validate"
  [ "$(grep -c '"ruleId"' "$project/cgi-fuzz.sarif")" = 2 ] ||
    fail "CI example: not both faults in cgi-fuzz.sarif"
  [ -f "$project/fuzz-coverage/index.html" ] || fail "CI example: no coverage report"
  # The next run on the default branch fails on the saved findings; once
  # the source is fixed, it passes.
  ci_steps "$project" "0 1" "${gitlab[0]}" "${gitlab[3]}"
  { echo '#define FIXED'; cat "$1"; } >"$project/src/rows.c"
  ci_steps "$project" "0 0" "${gitlab[0]}" "${gitlab[3]}"
  for marker in ping trace; do
    [ ! -e "/tmp/cgi-fuzz-ran-$marker" ] || fail "CI example: a handler's command ran"
  done
}

if [ -x "$prefix/bin/cgi-fuzz" ]; then
  vulnerable=$source/examples/vulnerable
  mkdir "$scratch/fuzz-pc"
  # shellcheck disable=SC2046 # the flags are words of their own
  clang -shared -fPIC $(pkg-config --cflags cgiruntime-fuzz) -o "$scratch/fuzz-pc/libv.so" \
    "$vulnerable/vulnerable.c" "$vulnerable/answer.c" $(pkg-config --libs cgiruntime-fuzz) &&
    fuzzed_finds "$scratch/fuzz-pc/libv.so" set_label.cgi memory-error ||
    fail "a handler library does not build with pkg-config's cgiruntime-fuzz"
  mkdir "$scratch/fuzz-cmake-src"
  cat >"$scratch/fuzz-cmake-src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.22)
project(fuzzed LANGUAGES C)
find_package(cgiruntime REQUIRED)
cgiruntime_add_fuzz_library(v-fuzz $vulnerable/vulnerable.c $vulnerable/answer.c)
CMAKE
  CC=clang cmake -S "$scratch/fuzz-cmake-src" -B "$scratch/fuzz-cmake" -G Ninja \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF >/dev/null &&
    cmake --build "$scratch/fuzz-cmake" >/dev/null &&
    fuzzed_finds "$scratch/fuzz-cmake/libv-fuzz.so" diag_ping.cgi command-injection ||
    fail "a handler library does not build with cgiruntime_add_fuzz_library()"
  [ ! -e /tmp/cgi-fuzz-ran-diag_ping ] || fail "the installed cgi-fuzz ran a handler's command"
  ci_example "$source/tests/tools/cgi-fuzz/cgi_fuzz_ci_rows.c"
fi

[ "$failed" -eq 0 ] && echo "installed package as expected"
exit "$failed"
