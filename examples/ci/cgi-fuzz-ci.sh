#!/bin/sh
# SPDX-License-Identifier: MIT
# The steps of a CI job that fuzzes a handler library, called by the GitHub
# Actions workflow and the GitLab CI job beside this file:
#
#   cgi-fuzz-ci.sh build     build the handlers for fuzzing, with the
#                            pkg-config line and coverage mapping
#   cgi-fuzz-ci.sh fuzz      fuzz for FUZZ_SECONDS, every distinct finding
#                            into cgi-fuzz.sarif, the corpus grown in
#                            fuzz-corpus/, the coverage report into
#                            fuzz-coverage/
#   cgi-fuzz-ci.sh regress   run the saved findings and the corpus through
#                            the handlers unchanged: fails on any finding
#
# HANDLER_SOURCES names the library's sources (default src/*.c); the
# library is built as build-fuzz/libhandlers-fuzz.so. cgi-fuzz and the
# cgiruntime-fuzz module of pkg-config come from the installed package.
set -eu
sources=${HANDLER_SOURCES:-src/*.c}
library=build-fuzz/libhandlers-fuzz.so

case ${1:-} in
build)
  mkdir -p build-fuzz
  # shellcheck disable=SC2046,SC2086 # flags and sources are words of their own
  clang -shared -fPIC $(pkg-config --cflags cgiruntime-fuzz) \
    -fprofile-instr-generate -fcoverage-mapping -o "$library" $sources \
    $(pkg-config --libs cgiruntime-fuzz) -fprofile-instr-generate
  ;;
fuzz)
  cgi-fuzz --handlers "$library" --seconds "${FUZZ_SECONDS:-300}" --jobs "${FUZZ_JOBS:-2}" \
    --keep-going --corpus fuzz-corpus --artifacts fuzz-artifacts \
    --sarif cgi-fuzz.sarif --json cgi-fuzz.jsonl --coverage-report fuzz-coverage
  ;;
regress)
  mkdir -p fuzz-artifacts fuzz-corpus
  cgi-fuzz --handlers "$library" --regress fuzz-artifacts fuzz-corpus
  ;;
*)
  echo "usage: cgi-fuzz-ci.sh build|fuzz|regress" >&2
  exit 2
  ;;
esac
