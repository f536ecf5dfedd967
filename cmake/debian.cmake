# SPDX-License-Identifier: MIT
# Debian packages from the install components, with CPack (scripts/package
# builds them):
#   libcgiruntime1     runtime: the module;
#   libcgiruntime-dev  dev: what a handler is built with;
#   cgiruntime-tools   tools: cgi-call, cgi-host, func-statd, cgi-fuzz;
#   cgiruntime-demo    demo: the demo pages and handlers.
# Configured with CGI_DEBIAN_PACKAGE=ON, each component also installs the
# package's copyright file (the licence) and changelog, which a plain
# install leaves out.
option(CGI_DEBIAN_PACKAGE "Install the Debian packages' copyright and changelog files" OFF)
set(CGI_DEB_COMPONENTS runtime dev tools demo)
set(CGI_DEB_NAMES libcgiruntime1 libcgiruntime-dev cgiruntime-tools cgiruntime-demo)

if(CGI_DEBIAN_PACKAGE)
  # The machine-readable copyright file: the licence text, indented, with
  # " ." for its empty lines.
  file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
  set(license_text "")
  foreach(line IN LISTS license_lines)
    if(line STREQUAL "")
      set(line ".")
    endif()
    string(APPEND license_text " ${line}\n")
  endforeach()
  set(copyright ${CMAKE_BINARY_DIR}/debian/copyright)
  file(WRITE ${copyright}
    "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
    "Upstream-Name: cgi-runtime\n\n"
    "Files: *\nCopyright: 2026 the cgi-runtime authors\nLicense: Expat\n${license_text}")
  set(changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
  execute_process(COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/debian/changelog
                  OUTPUT_FILE ${changelog} COMMAND_ERROR_IS_FATAL ANY)
  foreach(component name IN ZIP_LISTS CGI_DEB_COMPONENTS CGI_DEB_NAMES)
    install(FILES ${copyright} ${changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${name}
            COMPONENT ${component})
  endforeach()
  # cgi-fuzz's pkg-config flags carry -g on purpose: its reports name the
  # handler's lines.
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/libcgiruntime-dev.lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME libcgiruntime-dev
          COMPONENT dev)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME cgiruntime)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "cgi-runtime authors <cgi-runtime@users.noreply.github.com>")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${CGI_DEB_COMPONENTS})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the module and the tools' platform library in the
# build tree; the module's package is named in the Depends fields below,
# since its shlibs file is not installed while the packages are built.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://github.com/cgi-runtime/cgi-runtime")
# The man pages compressed, and their alias pages made links, as Debian
# wants them.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/debian_man_pages.cmake)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libcgiruntime1)
# The shlibs file for the module (the tools' own libraries have no
# SONAME and get none), and, in each package with a library in the
# library directory, the trigger that runs ldconfig.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
file(WRITE ${CMAKE_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
foreach(component RUNTIME TOOLS DEMO)
  set(CPACK_DEBIAN_${component}_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/debian/triggers)
endforeach()
string(CONCAT CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "CGI runtime module of a router's web management interface\n"
  "The module a web server loads and calls once per request: it reads the\n"
  "request's form, runs the handler registered for its CGI name and gives\n"
  "handlers the converters, validators and response buffer they answer with.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libcgiruntime-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libcgiruntime1 (= ${PROJECT_VERSION}), libcjson-dev")
string(CONCAT CPACK_DEBIAN_DEV_DESCRIPTION
  "CGI runtime module: development files\n"
  "Headers, pkg-config files (cgiruntime, cgiruntime-fuzz), the CMake package\n"
  "and the manual pages for building handler libraries against the module.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME cgiruntime-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "libcgiruntime1 (= ${PROJECT_VERSION})")
string(CONCAT CPACK_DEBIAN_TOOLS_DESCRIPTION
  "CGI runtime module: workstation tools\n"
  "cgi-call runs one request through the module, cgi-host serves handlers\n"
  "over HTTP, func-statd collects the module's call statistics and cgi-fuzz\n"
  "fuzzes a handler library.")

set(CPACK_DEBIAN_DEMO_PACKAGE_NAME cgiruntime-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION web)
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "libcgiruntime1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEMO_PACKAGE_RECOMMENDS "cgiruntime-tools")
string(CONCAT CPACK_DEBIAN_DEMO_DESCRIPTION
  "CGI runtime module: demo pages and handlers\n"
  "The demonstration handlers, the demo pages and a sample web style, which\n"
  "cgi-host serves.")
include(CPack)
