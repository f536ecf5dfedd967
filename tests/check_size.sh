#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The module, stripped as it is shipped, fits the router's budget.
# STRIP names the target's strip (the build machine's by default).
set -euo pipefail
module=$1 limit=$2
stripped=$(mktemp)
trap 'rm -f "$stripped"' EXIT
"${STRIP:-strip}" -o "$stripped" "$module"
size=$(stat -c %s "$stripped")
echo "stripped module: $size bytes (limit $limit)"
if [ "$size" -gt "$limit" ]; then
  echo "the stripped module is over its budget"; exit 1
fi
