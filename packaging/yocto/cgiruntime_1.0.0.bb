# SPDX-License-Identifier: MIT
SUMMARY = "CGI runtime module of a router's web management interface"
DESCRIPTION = "The module the web server loads and calls once per request, \
its development files, the statistics collector and the demonstration handlers."
HOMEPAGE = "https://github.com/cgi-runtime/cgi-runtime"
LICENSE = "MIT"
LIC_FILES_CHKSUM = "file://LICENSE;md5=ea4428037d15642c1bcf5d16a9aaa95e"

# The release commit, which git checks the fetched tree against.
# scripts/release-recipes writes it at release; while it is empty, BitBake
# stops at parsing: "Please set a valid SRCREV".
SRC_URI = "git://github.com/cgi-runtime/cgi-runtime.git;protocol=https;branch=main"
SRCREV = ""
PV = "1.0.0"
S = "${WORKDIR}/git"

DEPENDS = "cjson"

inherit cmake pkgconfig

EXTRA_OECMAKE = "\
    -DCGI_BUILD_TESTS=OFF \
    -DCGI_BUILD_HOST=OFF \
    -DCGI_BUILD_BENCH=OFF \
    -DCGI_BUILD_FUZZER=OFF \
"

# The install components as packages: ${PN} the module (runtime), ${PN}-dev
# what handlers build with, ${PN}-tools cgi-call and func-statd with the
# platform stand-in they link, ${PN}-demo the demonstration handlers. The
# web server loads the module as libcgiruntime.so, so on the router that
# link comes with the module.
PACKAGES =+ "${PN}-tools ${PN}-demo"
FILES_SOLIBSDEV = ""
FILES:${PN} = "${libdir}/libcgiruntime.so.* ${libdir}/libcgiruntime.so"
INSANE_SKIP:${PN} += "dev-so"
FILES:${PN}-dev += "${libdir}/cmake/cgiruntime ${mandir}/man3"
FILES:${PN}-tools = "${bindir}/cgi-call ${bindir}/func-statd ${libdir}/libcgiplatform.so \
    ${mandir}/man1 ${mandir}/man8"
FILES:${PN}-demo = "${libdir}/libcgihandlers.so ${datadir}/cgiruntime"
RDEPENDS:${PN}-tools = "${PN}"
RDEPENDS:${PN}-demo = "${PN}"
# The tools' platform library and the demo handlers are loaded by their
# unversioned names: no SONAME, no -dev link.
INSANE_SKIP:${PN}-tools += "dev-so"
INSANE_SKIP:${PN}-demo += "dev-so"
