#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tests from a checkout and a build under /tmp, with TMPDIR under /tmp,
# as a CI job that clones into `mktemp -d` runs them: the tree is copied
# into a scratch directory under /tmp, configured and built there, and the
# tests that start programs of the build (cgi-call, func-statd, cgi-host)
# run from it. Each of those tests enters a /tmp of its own, which must
# still show the trees. Run through private_tmp_run, so that the copy and
# the build live in a /tmp of this test's own.
#   check_tmp_checkout.sh SOURCE_DIR
set -euo pipefail
source=$(cd "$1" && pwd)
scratch=$(mktemp -d /tmp/cgi-checkout.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/src" "$scratch/tmp"

# The tree as a checkout has it: the files git knows, or without git every
# file but the build directories and the installed npm packages.
if [ "$(git -C "$source" rev-parse --show-toplevel 2>/dev/null)" = "$source" ]; then
  git -C "$source" ls-files -z --cached --others --exclude-standard |
    (cd "$source" && tar --null -T - -cf -) | tar -C "$scratch/src" -xf -
else
  tar -C "$source" --exclude='./build*' --exclude=./node_modules -cf - . |
    tar -C "$scratch/src" -xf -
fi

export TMPDIR=$scratch/tmp
cmake -S "$scratch/src" -B "$scratch/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCGI_BUILD_BENCH=OFF -DCGI_BUILD_FUZZER=OFF >"$scratch/configure.log" 2>&1 ||
  { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/build" -j 2 --target cgi_call_test tools_test host_test cgihandlers \
  >"$scratch/build.log" 2>&1 || { tail -n 40 "$scratch/build.log"; exit 1; }
ctest --test-dir "$scratch/build" -j 2 --output-on-failure \
  -R '^(CgiCall|ToolHandlers|HostCollector|DemoHost|HostStart)\.'
