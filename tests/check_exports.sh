#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The module exports exactly the listed names and needs only libc and libcjson.
# NM and READELF name the target's tools (the build machine's by default).
set -euo pipefail
module=$1 expected=$2
# The sanitizers add markers of their own beside instrumented globals.
actual=$("${NM:-nm}" -D --defined-only "$module" | awk '{print $3}' | grep -v '^__odr_asan\.' | sort -u)
if ! diff <(sort -u "$expected") <(echo "$actual"); then
  echo "exports differ (< expected, > actual)"; exit 1
fi
needed=$("${READELF:-readelf}" -d "$module" | awk '/NEEDED/ {print $NF}' | tr -d '[]' | sort)
for lib in $needed; do
  case $lib in
    libc.so.*|libcjson.so.*) ;;
    *) if [ -z "${CGI_SANITIZE:-}" ]; then echo "unexpected dependency: $lib"; exit 1; fi ;;
  esac
done
echo "exports and dependencies as expected"
