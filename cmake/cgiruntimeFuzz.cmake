# SPDX-License-Identifier: MIT
# cgiruntime_add_fuzz_library(<name> <source>...)
#
# A handler library built for cgi-fuzz: the sources compiled with clang's
# coverage hooks, AddressSanitizer and UBSan (every report ends the run),
# linked against the module. The same sources build normally for the
# router; nothing in them changes. Configure the fuzz build with clang:
#
#   CC=clang CXX=clang++ cmake -S . -B build-fuzz
#   cgiruntime_add_fuzz_library(myhandlers-fuzz handlers.c table.c)
#   cgi-fuzz --handlers build-fuzz/libmyhandlers-fuzz.so
set(CGIRUNTIME_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g)

function(cgiruntime_add_fuzz_library name)
  foreach(language C CXX)
    if(CMAKE_${language}_COMPILER_LOADED AND NOT CMAKE_${language}_COMPILER_ID MATCHES "Clang")
      message(FATAL_ERROR "cgiruntime_add_fuzz_library needs clang: configure with "
                          "CC=clang CXX=clang++")
    endif()
  endforeach()
  add_library(${name} SHARED ${ARGN})
  target_compile_options(${name} PRIVATE ${CGIRUNTIME_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_libraries(${name} PRIVATE cgiruntime::cgiruntime)
endfunction()
