#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The module's exported ABI against the baseline committed for its
# processor: abidiff over the types of the public headers. Any change fails,
# an addition too: a change that keeps callers working passes once the
# baseline is written again in the same commit, with
#   tests/check_abi.sh --update MODULE BASELINE HEADERS_DIR
# and one that breaks them also needs a new SONAME (cgiruntime(3)).
#   check_abi.sh [--update] MODULE BASELINE HEADERS_DIR
set -euo pipefail
update=""
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
module=$1
baseline=$2
headers=$3
if [ -n "$update" ]; then
  abidw --headers-dir "$headers" --drop-private-types --no-corpus-path "$module" >"$baseline"
  exit 0
fi
if [ ! -f "$baseline" ]; then
  echo "FAIL: no ABI baseline $baseline; write it with: $0 --update $module $baseline $headers"
  exit 1
fi
status=0
abidiff --headers-dir2 "$headers" --drop-private-types "$baseline" "$module" || status=$?
# abidiff's status is a bit set: 8 a change that breaks callers, 4 one that
# it cannot judge alone (an added function, but also a record that grew,
# which breaks every caller that allocates it).
if ((status & 8)); then
  echo "FAIL: the module's ABI breaks callers built against $baseline: undo the change," \
    "or give the module a new SONAME and write the baseline again"
elif ((status & 4)); then
  echo "FAIL: the module's ABI changed. If every caller built against the baseline still works" \
    "(a function added), write the baseline again in the same commit:" \
    "$0 --update $module $baseline $headers; if not (a record that callers allocate grew)," \
    "give the module a new SONAME as well"
elif ((status)); then
  echo "FAIL: abidiff could not compare the module with $baseline (status $status)"
fi
exit $((status != 0))
