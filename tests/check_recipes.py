#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The OpenWrt, Buildroot and Yocto recipes under packaging/, checked as far
as can be done without those build systems: each names the project's version
and licence (the Yocto checksum is LICENSE's); the CMake options they pass,
with the router's toolchain file and the cross prefix that holds cJSON, build
the tree; and what each recipe puts on the target and in staging is exactly
the install components it stands for. The OpenWrt and Buildroot install
commands run through make, with small stand-ins for the build systems'
variables; the Yocto split is worked out from its FILES and PACKAGES.

Each recipe also builds only what it has checked: OpenWrt and Buildroot
fetch the release tarball against its sha256 (PKG_HASH, cgiruntime.hash,
which holds LICENSE's too), Yocto the git tree at a fixed SRCREV, and none
has a switch that turns a check off. Before the release those values are
empty, which each system refuses; scripts/release-recipes fills all of
them in, which is tried in a scratch repository.

  check_recipes.py SOURCE_DIR VERSION TOOLCHAIN_FILE CROSS_PREFIX
"""
import fnmatch
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile

failures = []


def fail(text):
    failures.append(text)
    print('FAIL: ' + text)


def run(args, **kwargs):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, **kwargs)
    if done.returncode != 0:
        sys.exit('FAIL: %s\n%s' % (' '.join(args), done.stdout[-4000:]))
    return done.stdout


def files_under(root):
    found = set()
    for dirpath, dirnames, filenames in os.walk(root):
        for name in filenames + [d for d in dirnames if os.path.islink(os.path.join(dirpath, d))]:
            found.add('/' + os.path.relpath(os.path.join(dirpath, name), root))
    return found


def continued(text):
    return text.replace('\\\n', ' ')


def options_of(text, pattern):
    match = re.search(pattern, continued(text), re.M)
    return sorted(re.findall(r'-D\S+', match.group(1))) if match else []


def check_versions(recipes, version, license_path):
    openwrt, buildroot, yocto, yocto_name = recipes
    said = {
        'openwrt PKG_VERSION': re.search(r'^PKG_VERSION:=(\S+)', openwrt, re.M),
        'buildroot CGIRUNTIME_VERSION': re.search(r'^CGIRUNTIME_VERSION = (\S+)', buildroot, re.M),
        'yocto PV': re.search(r'^PV = "([^"]+)"', yocto, re.M),
        'yocto file name': re.match(r'cgiruntime_(.+)\.bb$', yocto_name),
    }
    for where, match in said.items():
        if not match or match.group(1) != version:
            fail('%s is %s, not %s' % (where, match and match.group(1), version))
    with open(license_path, 'rb') as f:
        md5 = hashlib.md5(f.read()).hexdigest()
    checksum = re.search(r'LIC_FILES_CHKSUM = "file://LICENSE;md5=([0-9a-f]+)"', yocto)
    if not checksum or checksum.group(1) != md5:
        fail('the Yocto LIC_FILES_CHKSUM is not LICENSE\'s md5 %s' % md5)
    for where, text, pattern in [
        ('openwrt', openwrt, r'^PKG_LICENSE:=MIT$'), ('openwrt', openwrt, r'^PKG_LICENSE_FILES:=LICENSE$'),
        ('buildroot', buildroot, r'^CGIRUNTIME_LICENSE = MIT$'),
        ('buildroot', buildroot, r'^CGIRUNTIME_LICENSE_FILES = LICENSE$'),
        ('buildroot', buildroot, r'^CGIRUNTIME_INSTALL_STAGING = YES$'),
        ('buildroot', buildroot, r'^\$\(eval \$\(cmake-package\)\)$'),
        ('openwrt', openwrt, r'^include \$\(INCLUDE_DIR\)/cmake\.mk$'),
        ('yocto', yocto, r'^LICENSE = "MIT"$'), ('yocto', yocto, r'^inherit cmake pkgconfig$')]:
        if not re.search(pattern, text, re.M):
            fail('%s: no line %s' % (where, pattern))


STUBS = {
    # OpenWrt: the variables its package recipes install with.
    'rules.mk': 'INSTALL_DIR:=install -d -m0755\nINSTALL_BIN:=install -m0755\nCP:=cp -fpR\n'
                'BuildPackage=\n',
    'package.mk': '', 'cmake.mk': '',
}


def run_recipe_make(scratch, recipe, variables, targets):
    """Runs each (name, expansion) of targets as a make rule, after the
    recipe, with the given variables; returns the files each wrote."""
    stub_dir = os.path.join(scratch, 'stubs')
    os.makedirs(stub_dir, exist_ok=True)
    for name, text in STUBS.items():
        with open(os.path.join(stub_dir, name), 'w') as f:
            f.write(text)
    makefile = os.path.join(scratch, 'recipe.mk')
    with open(makefile, 'w') as f:
        f.write('TOPDIR:=%s\nINCLUDE_DIR:=%s\ngithub=\ncmake-package=\n' % (stub_dir, stub_dir))
        f.write('include %s\n' % recipe)
        for name, value in variables.items():
            f.write('%s:=%s\n' % (name, value))
        for name, expansion in targets:
            f.write('%s:\n\t%s\n' % (name, expansion))
    written = {}
    for name, _ in targets:
        out = os.path.join(scratch, 'out', name)
        run(['make', '-s', '-f', makefile, 'OUT=' + out, name])
        written[name] = files_under(out)
    return written


def yocto_split(yocto, installed):
    """The package that gets each installed file: the first in PACKAGES whose
    FILES match it, with Yocto's defaults for the packages the recipe does
    not set."""
    dirs = {'${libdir}': '/usr/lib', '${bindir}': '/usr/bin', '${datadir}': '/usr/share',
            '${mandir}': '/usr/share/man', '${includedir}': '/usr/include', '${docdir}': '/usr/share/doc'}
    files = {
        '${PN}-dev': '${includedir} ${FILES_SOLIBSDEV} ${libdir}/pkgconfig ${libdir}/cmake ${datadir}/cmake',
        '${PN}-doc': '${docdir} ${mandir}',
        '${PN}': '${bindir}/* ${libdir}/lib*.so.* ${datadir}/${BPN}',
    }
    text = continued(yocto)
    solibsdev = re.search(r'^FILES_SOLIBSDEV = "([^"]*)"', text, re.M)
    dirs['${FILES_SOLIBSDEV}'] = solibsdev.group(1) if solibsdev else '${libdir}/lib*.so'
    for name, op, value in re.findall(r'^FILES:(\$\{PN\}[-a-z]*) (\+?=) "([^"]*)"', text, re.M):
        files[name] = (files.get(name, '') + ' ' + value) if op == '+=' else value
    before = re.search(r'^PACKAGES =\+ "([^"]*)"', text, re.M)
    order = (before.group(1).split() if before else []) + ['${PN}-dev', '${PN}-doc', '${PN}']

    def expand(pattern):
        for var, path in sorted(dirs.items(), key=lambda item: item[0] != '${FILES_SOLIBSDEV}'):
            pattern = pattern.replace(var, path)
        return pattern.replace('${BPN}', 'cgiruntime')

    split = {}
    for path in installed:
        for package in order:
            patterns = expand(files.get(package, '')).split()
            if any(fnmatch.fnmatch(path, p) or path.startswith(p + '/') for p in patterns):
                split.setdefault(package.replace('${PN}', 'cgiruntime'), set()).add(path)
                break
        else:
            split.setdefault('(no package)', set()).add(path)
    return split


def compare(where, got, expected):
    if got != expected:
        fail('%s: %s more, %s missing' % (where, sorted(got - expected)[:10], sorted(expected - got)[:10]))


SITE = 'https://github.com/cgi-runtime/cgi-runtime'
PINNED_FORMS = {
    'openwrt': ['PKG_SOURCE:=$(PKG_NAME)-$(PKG_VERSION).tar.gz',
                'PKG_SOURCE_URL:=' + SITE + '/releases/download/v$(PKG_VERSION)'],
    'buildroot': ['CGIRUNTIME_SITE = ' + SITE + '/releases/download/v$(CGIRUNTIME_VERSION)',
                  'CGIRUNTIME_SOURCE = cgiruntime-$(CGIRUNTIME_VERSION).tar.gz'],
    'yocto': ['SRC_URI = "git://github.com/cgi-runtime/cgi-runtime.git;protocol=https;branch=main"'],
}
# Forms that build a download unchecked, or one that can change under the
# recipe: a hash of skip or none, a tag or branch head, GitHub's generated
# archives, the switches that turn a check off. A Yocto tag= would also
# stand in for the empty SRCREV before the release.
UNCHECKED = {
    'openwrt': [r'HASH\s*:?=\s*skip\b', r'^PKG_SOURCE_(PROTO|VERSION)\b', r'^PKG_MIRROR_HASH\b'],
    'buildroot': [r'BR_NO_CHECK_HASH_FOR', r'\$\(call (github|gitlab)', r'_SITE_METHOD\b'],
    'hash': [r'^none\b'],
    'yocto': [r'AUTOREV', r'BB_STRICT_CHECKSUM', r';(tag|rev|nobranch)=', r'^SRCREV_'],
}


def single(text, pattern):
    found = re.findall(pattern, text, re.M)
    return found[0] if len(found) == 1 else None


def pinning_problems(recipes, version, license_text):
    """What would let a recipe build a download it has not checked, and
    whether the release values are filled in: ([problem], state), the
    state 'unreleased' (all empty) or 'released' (all set)."""
    problems = []
    for where, patterns in UNCHECKED.items():
        text = recipes[where] or ''
        for line in text.splitlines():
            if not line.lstrip().startswith('#') and any(re.search(p, line) for p in patterns):
                problems.append('%s: %s (unchecked or movable source)' % (where, line.strip()))
    for where, lines in PINNED_FORMS.items():
        for line in lines:
            if line not in recipes[where].splitlines():
                problems.append('%s: no line %s' % (where, line))

    pkg_hash = single(recipes['openwrt'], r'^PKG_HASH:=(.*)$')
    if pkg_hash is None or not re.fullmatch(r'|[0-9a-f]{64}', pkg_hash):
        problems.append('openwrt: PKG_HASH is %r, not one sha256 (or empty before the release)' % pkg_hash)
    srcrev = single(recipes['yocto'], r'^SRCREV = "(.*)"$')
    if srcrev is None or not re.fullmatch(r'|[0-9a-f]{40}', srcrev):
        problems.append('yocto: SRCREV is %r, not one commit (or empty before the release)' % srcrev)

    tarball = 'cgiruntime-%s.tar.gz' % version
    hashes = {}
    if recipes['hash'] is None:
        problems.append('buildroot: no cgiruntime.hash, so Buildroot checks no download')
    for line in (recipes['hash'] or '').splitlines():
        if not line.strip() or line.startswith('#'):
            continue
        entry = re.fullmatch(r'(sha256)  ([0-9a-f]{64})  (\S+)', line)
        if not entry or entry.group(3) not in (tarball, 'LICENSE'):
            problems.append('cgiruntime.hash: %r is not "sha256  HASH  %s" or "... LICENSE"' % (line, tarball))
            continue
        hashes.setdefault(entry.group(3), []).append(entry.group(2))
    license_sha = hashlib.sha256(license_text).hexdigest()
    if hashes.get('LICENSE') != [license_sha]:
        problems.append('cgiruntime.hash: LICENSE is %s, not %s' % (hashes.get('LICENSE'), license_sha))
    tarball_hash = hashes.get(tarball, [''])[0]

    filled = {'openwrt PKG_HASH': bool(pkg_hash), 'yocto SRCREV': bool(srcrev),
              'buildroot %s' % tarball: bool(tarball_hash)}
    if len(set(filled.values())) != 1:
        problems.append('only some release values are filled in: %s' % filled)
    elif pkg_hash and pkg_hash != tarball_hash:
        problems.append('PKG_HASH %s is not the hash file\'s %s' % (pkg_hash, tarball_hash))
    return problems, 'released' if all(filled.values()) else 'unreleased'


def read_recipes(pack):
    def text(path):
        path = os.path.join(pack, path)
        return open(path).read() if os.path.exists(path) else None
    yocto_name = [n for n in os.listdir(os.path.join(pack, 'yocto')) if n.endswith('.bb')][0]
    return {'openwrt': text('openwrt/Makefile'), 'buildroot': text('buildroot/cgiruntime.mk'),
            'hash': text('buildroot/cgiruntime.hash'), 'yocto': text('yocto/' + yocto_name)}, yocto_name


# The faults the pinning check is there for, each made in the recipes as
# they are: the check must find every one.
def swap(old, new):
    return lambda text: text.replace(old, new, 1)


UNPINNED = [
    ('a hash of skip', 'openwrt', swap('PKG_HASH:=\n', 'PKG_HASH:=skip\n')),
    ('a checkout of a tag', 'openwrt', swap('PKG_SOURCE:=$(PKG_NAME)-$(PKG_VERSION).tar.gz\n',
     'PKG_SOURCE_PROTO:=git\nPKG_SOURCE_VERSION:=v$(PKG_VERSION)\nPKG_MIRROR_HASH:=skip\n')),
    ('no hash file', 'hash', lambda text: None),
    ('another LICENSE\'s hash', 'hash',
     lambda text: re.sub(r'[0-9a-f]{64}(?=  LICENSE$)', hashlib.sha256(b'MIT').hexdigest(), text, flags=re.M)),
    ('a hash of none', 'hash', swap('\nsha256', '\nnone  -  LICENSE\nsha256')),
    ('GitHub\'s generated archive', 'buildroot', swap(PINNED_FORMS['buildroot'][0],
     'CGIRUNTIME_SITE = $(call github,cgi-runtime,cgi-runtime,v$(CGIRUNTIME_VERSION))')),
    ('the branch head', 'yocto', swap('SRCREV = ""', 'SRCREV = "${AUTOREV}"')),
    ('a tag for SRCREV', 'yocto', swap('SRCREV = ""', 'SRCREV = "v1.0.0"')),
    ('a tag in SRC_URI', 'yocto', swap('branch=main"', 'branch=main;tag=v${PV}"')),
    ('one value filled in', 'openwrt', swap('PKG_HASH:=\n', 'PKG_HASH:=' + '0' * 64 + '\n')),
]


def check_pinning(source, version):
    pack = os.path.join(source, 'packaging')
    with open(os.path.join(source, 'LICENSE'), 'rb') as f:
        license_text = f.read()
    recipes, _ = read_recipes(pack)
    problems, state = pinning_problems(recipes, version, license_text)
    for problem in problems:
        fail(problem)
    print('recipes pinned, %s' % state)
    check_release_step(source, version, license_text)
    # The cases are written against the empty values of the unreleased form.
    if state != 'unreleased':
        return
    for name, where, change in UNPINNED:
        changed = dict(recipes, **{where: change(recipes[where])})
        if changed[where] == recipes[where]:
            fail('the case "%s" no longer applies to %s' % (name, where))
        elif not pinning_problems(changed, version, license_text)[0]:
            fail('the pinning check misses %s in %s' % (name, where))


def check_release_step(source, version, license_text):
    """scripts/release-recipes in a scratch repository holding the recipes:
    it refuses what is not the release of their version, and for the
    release pins all three to the tarball it writes and to the commit."""
    with tempfile.TemporaryDirectory() as scratch:
        repo = os.path.join(scratch, 'repo')
        for path in ['scripts/release-recipes', 'packaging', 'LICENSE', 'CMakeLists.txt']:
            copy = shutil.copytree if os.path.isdir(os.path.join(source, path)) else shutil.copy2
            os.makedirs(os.path.dirname(os.path.join(repo, path)), exist_ok=True)
            copy(os.path.join(source, path), os.path.join(repo, path))
        env = dict(os.environ, GIT_CONFIG_GLOBAL=os.devnull, GIT_CONFIG_NOSYSTEM='1',
                   GIT_AUTHOR_NAME='release', GIT_AUTHOR_EMAIL='release@example.org',
                   GIT_COMMITTER_NAME='release', GIT_COMMITTER_EMAIL='release@example.org')

        def git(*args):
            return run(['git', '-C', repo] + list(args), env=env).strip()
        git('init', '-q', '-b', 'main')
        git('add', '-A')
        git('commit', '-q', '-m', 'release')
        commit = git('rev-parse', 'HEAD')
        cmake = os.path.join(repo, 'CMakeLists.txt')
        with open(cmake) as f:
            text = f.read()
        with open(cmake, 'w') as f:
            f.write(text.replace('VERSION %s ' % version, 'VERSION 9.9.9 ', 1))
        git('commit', '-q', '-a', '-m', 'next version')
        out = os.path.join(scratch, 'release')
        script = os.path.join(repo, 'scripts/release-recipes')
        before = read_recipes(os.path.join(repo, 'packaging'))[0]
        for name, ref in [('a name that is no commit', 'no-such-ref'), ('another version', 'HEAD')]:
            done = subprocess.run([script, ref, out], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  text=True, env=env)
            if done.returncode == 0 or read_recipes(os.path.join(repo, 'packaging'))[0] != before:
                fail('release-recipes took %s: %s' % (name, done.stdout))
        run([script, commit, out], env=env)

        after = read_recipes(os.path.join(repo, 'packaging'))[0]
        problems, state = pinning_problems(after, version, license_text)
        for problem in problems:
            fail('after release-recipes: ' + problem)
        if state != 'released':
            fail('after release-recipes the recipes are %s' % state)
        tarball = os.path.join(out, 'cgiruntime-%s.tar.gz' % version)
        with open(tarball, 'rb') as f:
            sha = hashlib.sha256(f.read()).hexdigest()
        if single(after['openwrt'], r'^PKG_HASH:=(.*)$') != sha:
            fail('release-recipes: PKG_HASH is not the sha256 %s of the tarball it wrote' % sha)
        if single(after['yocto'], r'^SRCREV = "(.*)"$') != commit:
            fail('release-recipes: SRCREV is not the release commit %s' % commit)
        prefix = 'cgiruntime-%s/' % version
        with tarfile.open(tarball) as archive:
            names = archive.getnames()
            packed = prefix + 'LICENSE' in names and archive.extractfile(prefix + 'LICENSE').read()
        if any(not (n + '/').startswith(prefix) for n in names) or packed != license_text:
            fail('release-recipes: the tarball is not the tree under %s' % prefix)


def main():
    source, version, toolchain, prefix = sys.argv[1:5]
    pack = os.path.join(source, 'packaging')
    recipes, yocto_name = read_recipes(pack)
    openwrt, buildroot, yocto = recipes['openwrt'], recipes['buildroot'], recipes['yocto']
    check_versions((openwrt, buildroot, yocto, yocto_name), version, os.path.join(source, 'LICENSE'))
    check_pinning(source, version)

    options = {
        'openwrt': options_of(openwrt, r'^CMAKE_OPTIONS \+=(.*)$'),
        'buildroot': options_of(buildroot, r'^CGIRUNTIME_CONF_OPTS =(.*)$'),
        'yocto': options_of(yocto, r'^EXTRA_OECMAKE = "(.*)"$'),
    }
    if not options['openwrt'] or len({tuple(o) for o in options.values()}) != 1:
        fail('the recipes pass different CMake options: %s' % options)
    with tempfile.TemporaryDirectory() as scratch:
        build = os.path.join(scratch, 'build')
        # What the three systems pass themselves: the prefix and an optimised build.
        run(['cmake', '-S', source, '-B', build, '-G', 'Ninja', '-DCMAKE_TOOLCHAIN_FILE=' + toolchain,
             '-DCMAKE_PREFIX_PATH=' + prefix, '-DCMAKE_INSTALL_PREFIX=/usr', '-DCMAKE_BUILD_TYPE=Release']
            + options['openwrt'])
        run(['cmake', '--build', build, '-j', '2'])
        install = os.path.join(scratch, 'install')
        run(['cmake', '--install', build], env=dict(os.environ, DESTDIR=install))
        installed = files_under(install)
        component = {}
        for name in ['runtime', 'dev', 'tools', 'demo']:
            root = os.path.join(scratch, 'component-' + name)
            run(['cmake', '--install', build, '--component', name], env=dict(os.environ, DESTDIR=root))
            component[name] = files_under(root)
        compare('the components together', set().union(*component.values()), installed)
        link = {'/usr/lib/libcgiruntime.so'}
        statd = {'/usr/bin/func-statd'}
        headers_pc_cmake = {p for p in component['dev'] if not p.startswith('/usr/share/man/')}

        written = run_recipe_make(os.path.join(scratch, 'openwrt'), os.path.join(pack, 'openwrt/Makefile'),
                                  {'PKG_INSTALL_DIR': install}, [
            ('dev', '$(call Build/InstallDev,$(OUT))'),
            ('libcgiruntime', '$(call Package/libcgiruntime/install,$(OUT))'),
            ('func-statd', '$(call Package/func-statd/install,$(OUT))')])
        compare('openwrt Build/InstallDev', written['dev'], component['runtime'] | headers_pc_cmake)
        compare('openwrt libcgiruntime', written['libcgiruntime'], component['runtime'] | link)
        compare('openwrt func-statd', written['func-statd'], statd)

        written = run_recipe_make(os.path.join(scratch, 'buildroot'),
                                  os.path.join(pack, 'buildroot/cgiruntime.mk'),
                                  {'BR2_CMAKE': 'cmake', 'CGIRUNTIME_BUILDDIR': build, 'INSTALL': 'install',
                                   'STAGING_DIR': '$(OUT)', 'TARGET_DIR': '$(OUT)'}, [
            ('staging', '$(CGIRUNTIME_INSTALL_STAGING_CMDS)'),
            ('target', '$(CGIRUNTIME_INSTALL_TARGET_CMDS)')])
        compare('buildroot staging', written['staging'], component['runtime'] | component['dev'])
        compare('buildroot target', written['target'], component['runtime'] | link | statd)

        # On the router the module's package brings the link the web server loads.
        split = yocto_split(yocto, installed)
        for expected, package in [(component['runtime'] | link, 'cgiruntime'),
                                  (component['dev'] - link, 'cgiruntime-dev'),
                                  (component['tools'], 'cgiruntime-tools'),
                                  (component['demo'], 'cgiruntime-demo')]:
            compare('yocto %s' % package, split.pop(package, set()), expected)
        if split:
            fail('yocto: files in other packages: %s' % split)
    sys.exit(1 if failures else 0)


if __name__ == '__main__':
    main()
