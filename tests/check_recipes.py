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

  check_recipes.py SOURCE_DIR VERSION TOOLCHAIN_FILE CROSS_PREFIX
"""
import fnmatch
import hashlib
import os
import re
import subprocess
import sys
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


def main():
    source, version, toolchain, prefix = sys.argv[1:5]
    pack = os.path.join(source, 'packaging')
    yocto_name = [n for n in os.listdir(os.path.join(pack, 'yocto')) if n.endswith('.bb')][0]
    texts = [open(os.path.join(pack, p)).read() for p in
             ['openwrt/Makefile', 'buildroot/cgiruntime.mk', 'yocto/' + yocto_name]]
    openwrt, buildroot, yocto = texts
    check_versions((openwrt, buildroot, yocto, yocto_name), version, os.path.join(source, 'LICENSE'))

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
