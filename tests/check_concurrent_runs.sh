#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Two runs of the HTTP tests at once on one machine, beside a cgi-host
# serving as scripts/run starts it (its collector listening on
# /tmp/func_stat): both runs pass, and the host's collector receives none
# of their reports, while a request sent to the host itself is counted.
# Run through private_tmp_run, whose /tmp stands for the machine's here.
#   check_concurrent_runs.sh CGI_HOST HOST_TEST
set -euo pipefail
host=$1
host_test=$2
if [ "${CGI_PRIVATE_TMP:-}" != 1 ]; then
  echo "no private /tmp for the tests on this machine: two runs at once would share it"
  exit 77
fi
scratch=$(mktemp -d)
host_pid=""
cleanup() {
  [ -z "$host_pid" ] || kill "$host_pid" 2>/dev/null || true
  [ -z "$host_pid" ] || wait "$host_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

"$host" --listen 127.0.0.1:0 >"$scratch/host.log" 2>&1 &
host_pid=$!
url=""
for _ in $(seq 500); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$scratch/host.log" | head -n 1 || true)
  [ -n "$url" ] && [ -S /tmp/func_stat ] && break
  sleep 0.01
done
if [ -z "$url" ] || [ ! -S /tmp/func_stat ]; then
  echo "FAIL: the host beside the runs did not start"
  cat "$scratch/host.log"
  exit 1
fi

reports() { grep -c '^func-statd: [^ ]* count=' "$scratch/host.log" || true; }

"$host_test" --gtest_brief=1 >"$scratch/run1.log" 2>&1 &
run1=$!
"$host_test" --gtest_brief=1 >"$scratch/run2.log" 2>&1 &
run2=$!
failed=0
for run in 1 2; do
  pid=$run1
  [ $run = 1 ] || pid=$run2
  if ! wait "$pid"; then
    echo "FAIL: run $run of the HTTP tests"
    tail -n 40 "$scratch/run$run.log"
    failed=1
  fi
done
if [ "$(reports)" != 0 ]; then
  echo "FAIL: the host beside the runs received their reports:"
  grep '^func-statd: [^ ]* count=' "$scratch/host.log" | head -n 10
  failed=1
fi

# The host's own collector does count what reaches it.
curl -s -o /dev/null --data 'a=1' "${url}cgi-bin/echo.cgi"
for _ in $(seq 500); do
  [ "$(reports)" = 0 ] || break
  sleep 0.01
done
if [ "$(reports)" != 1 ]; then
  echo "FAIL: the host's collector counted $(reports) reports of the one request sent to it"
  cat "$scratch/host.log"
  failed=1
fi
exit $failed
