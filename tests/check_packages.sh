#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages that scripts/package wrote, checked without installing
# them: each holds exactly its install component of the build it came from
# (manual pages compressed, alias pages as links) with its copyright file
# and changelog; lintian reports no error; the library package is named
# after the module's SONAME, ships that name and a shlibs entry for it, and
# the development package the unversioned link.
#   check_packages.sh PACKAGE_DIR PACKAGE_BUILD_DIR SOURCE_DIR
set -euo pipefail
packages=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)

deb_of() { echo "$packages/${1}_${version}_$arch.deb"; }

# What a component installs, as the package lists it.
component_files() {
  DESTDIR=$scratch/$1 cmake --install "$build" --component "$1" >/dev/null
  (cd "$scratch/$1" && find . ! -type d | sed -E 's,^(\./usr/share/man/man[1-8]/.*\.[1-8])$,\1.gz,' |
    sort)
}
for pair in runtime:libcgiruntime1 dev:libcgiruntime-dev tools:cgiruntime-tools \
  demo:cgiruntime-demo; do
  component=${pair%%:*}
  name=${pair#*:}
  deb=$(deb_of "$name")
  if [ ! -f "$deb" ]; then
    fail "no package $deb"
    continue
  fi
  listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
  expected=$(component_files "$component")
  if [ "$listed" != "$expected" ]; then
    fail "$name does not hold exactly the $component component:"
    diff <(echo "$expected") <(echo "$listed") | head -n 20
  fi
  grep -q "^\./usr/share/doc/$name/copyright$" <<<"$listed" || fail "$name has no copyright file"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/copyright" >"$scratch/copyright"
  grep -q '^License: Expat$' "$scratch/copyright" &&
    grep -qF ' Permission is hereby granted, free of charge' "$scratch/copyright" ||
    fail "$name: the copyright file does not carry the MIT licence"
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$name/changelog.gz" | gunzip |
    head -n 1 >"$scratch/changelog"
  grep -q "^cgiruntime ($version) " "$scratch/changelog" ||
    fail "$name: the changelog does not begin with version $version: $(cat "$scratch/changelog")"
done

# The library's name, its links and its shlibs entry.
major=${version%%.*}
runtime=$(deb_of "libcgiruntime$major")
if [ -f "$runtime" ]; then
  mkdir "$scratch/runtime-deb"
  dpkg-deb -x "$runtime" "$scratch/runtime-deb"
  module=$(find "$scratch/runtime-deb" -name "libcgiruntime.so.$version" -type f)
  soname=$(readelf -d "$module" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "libcgiruntime.so.$major" ] || fail "the module's SONAME is $soname"
  [ "$(readlink "$(dirname "$module")/$soname")" = "${module##*/}" ] ||
    fail "libcgiruntime$major has no link $soname to the module"
  shlibs=$(dpkg-deb --ctrl-tarfile "$runtime" | tar -xO ./shlibs)
  [ "$shlibs" = "libcgiruntime $major libcgiruntime$major (>= $version)" ] ||
    fail "libcgiruntime$major's shlibs file says: $shlibs"
else
  fail "the library package is not named libcgiruntime$major after the SONAME"
fi
dpkg-deb -c "$(deb_of libcgiruntime-dev)" | grep " ./usr/lib/.*/libcgiruntime.so -> libcgiruntime.so.$major$" >/dev/null ||
  fail "libcgiruntime-dev has no link libcgiruntime.so to the SONAME"
grep -q "^Depends: .*libcgiruntime$major (= $version)" <(dpkg-deb -f "$(deb_of cgiruntime-tools)") ||
  fail "cgiruntime-tools does not depend on the module's package"
dpkg-deb -f "$(deb_of cgiruntime-tools)" Depends | grep 'libcivetweb' >/dev/null ||
  fail "cgiruntime-tools: dpkg-shlibdeps found no dependency on civetweb"

# Lintian: no error. Its warnings are known and named in the README.
lintian "$packages"/*_"$version"_*.deb >"$scratch/lintian" 2>&1 || true
if grep -q '^E: ' "$scratch/lintian"; then
  fail "lintian reports errors:"
  grep '^E: ' "$scratch/lintian"
fi
grep -q "^ *Copyright (c) 2026 the cgi-runtime authors" "$source/LICENSE" ||
  fail "LICENSE does not name the authors"
exit $failed
