# SPDX-License-Identifier: MIT
# cgi-fuzz needs clang with libFuzzer: where the machine has it, the native
# build makes the fuzzer as a project of its own built with clang (the rest
# of the tree keeps its compiler), after the module and the platform
# stand-in it links. Not in cross builds (the fuzzer runs on the build
# machine), nor in the sanitizer or fuzz builds, whose module carries
# another sanitizer runtime than the fuzzer's.
include(ExternalProject)
find_program(CGI_CLANG NAMES clang-14 clang)
find_program(CGI_CLANGXX NAMES clang++-14 clang++)
set(CGI_FUZZER_FOUND OFF)
if(CGI_CLANG AND CGI_CLANGXX AND CGI_NATIVE AND NOT CGI_SANITIZE AND NOT CGI_FUZZ)
  execute_process(COMMAND ${CGI_CLANGXX} -print-file-name=libclang_rt.fuzzer_no_main-x86_64.a
                  OUTPUT_VARIABLE CGI_FUZZER_LIB OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(EXISTS "${CGI_FUZZER_LIB}")
    set(CGI_FUZZER_FOUND ON)
  endif()
endif()
option(CGI_BUILD_FUZZER "Build cgi-fuzz (needs clang with libFuzzer)" ${CGI_FUZZER_FOUND})

if(CGI_BUILD_FUZZER)
  ExternalProject_Add(cgi-fuzz-build
    SOURCE_DIR ${CMAKE_CURRENT_SOURCE_DIR}/cgi-fuzz
    BINARY_DIR ${CMAKE_BINARY_DIR}/cgi-fuzz-build
    CMAKE_ARGS -DCMAKE_C_COMPILER=${CGI_CLANG} -DCMAKE_CXX_COMPILER=${CGI_CLANGXX}
               -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCGI_SOURCE_DIR=${PROJECT_SOURCE_DIR}
               -DCGI_BUILD_DIR=${CMAKE_BINARY_DIR} -DCGI_BIN_TO_LIB=${CGI_BIN_TO_LIB}
               -DCGI_MODULE_SONAME=${CGI_MODULE_SONAME}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${CMAKE_BINARY_DIR}/cgi-fuzz
    DEPENDS cgiruntime cgiplatform)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/cgi-fuzz DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # Built apart, so stripped here when the install strips (as packages do).
  install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND ${CMAKE_STRIP} \$ENV{DESTDIR}${CMAKE_INSTALL_FULL_BINDIR}/cgi-fuzz
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()" COMPONENT tools)
endif()
