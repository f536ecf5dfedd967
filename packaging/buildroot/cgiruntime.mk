################################################################################
#
# cgiruntime
#
################################################################################
# SPDX-License-Identifier: MIT

CGIRUNTIME_VERSION = 1.0.0
# The release's own tarball, checked against cgiruntime.hash.
CGIRUNTIME_SITE = https://github.com/cgi-runtime/cgi-runtime/releases/download/v$(CGIRUNTIME_VERSION)
CGIRUNTIME_SOURCE = cgiruntime-$(CGIRUNTIME_VERSION).tar.gz
CGIRUNTIME_LICENSE = MIT
CGIRUNTIME_LICENSE_FILES = LICENSE
CGIRUNTIME_INSTALL_STAGING = YES
CGIRUNTIME_DEPENDENCIES = cjson host-pkgconf
CGIRUNTIME_CONF_OPTS = \
	-DCGI_BUILD_TESTS=OFF \
	-DCGI_BUILD_HOST=OFF \
	-DCGI_BUILD_BENCH=OFF \
	-DCGI_BUILD_FUZZER=OFF

# Staging gets the module and what handler packages build with; the target
# the module, the name the web server loads it by, and func-statd.
define CGIRUNTIME_INSTALL_STAGING_CMDS
	DESTDIR=$(STAGING_DIR) $(BR2_CMAKE) --install $(CGIRUNTIME_BUILDDIR) --component runtime
	DESTDIR=$(STAGING_DIR) $(BR2_CMAKE) --install $(CGIRUNTIME_BUILDDIR) --component dev
endef

define CGIRUNTIME_INSTALL_TARGET_CMDS
	DESTDIR=$(TARGET_DIR) $(BR2_CMAKE) --install $(CGIRUNTIME_BUILDDIR) --component runtime
	ln -sf libcgiruntime.so.1 $(TARGET_DIR)/usr/lib/libcgiruntime.so
	$(INSTALL) -D -m 0755 $(CGIRUNTIME_BUILDDIR)/func-statd $(TARGET_DIR)/usr/bin/func-statd
endef

$(eval $(cmake-package))
