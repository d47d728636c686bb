# The core and the fake platform, configured and built on their own with GLib
# and OpenSSL out of reach: neither find_package(OpenSSL) nor pkg-config may
# be asked, and no object may include a header of either. Run as a script:
#   cmake -DVORKA_SOURCE_DIR=<src> -DVORKA_WORK_DIR=<dir> -DVORKA_CXX=<compiler>
#         -DVORKA_GENERATOR=<generator> -P core_alone_test.cmake
# The build folder is kept, so a second run builds only what changed.

set(build ${VORKA_WORK_DIR}/build)
set(nothing ${VORKA_WORK_DIR}/no-pkg-config-files)
file(MAKE_DIRECTORY ${nothing})
# A pkg-config that is found anyway finds no package files.
set(ENV{PKG_CONFIG_LIBDIR} ${nothing})
set(ENV{PKG_CONFIG_PATH} "")

execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${VORKA_SOURCE_DIR} -B ${build} -G ${VORKA_GENERATOR}
          -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=${VORKA_CXX}
          -DVORKA_BUILD_GTK=OFF -DVORKA_BUILD_BENCH=OFF
          # A REQUIRED find of a disabled package stops the configure.
          -DCMAKE_DISABLE_FIND_PACKAGE_OpenSSL=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON
  RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the core alone does not configure without GLib and OpenSSL:\n${output}")
endif()

# The library and the fake platform: what must build without either. (Linking
# the unit tests as well would double the time and find nothing that the
# header check below misses.)
execute_process(COMMAND ${CMAKE_COMMAND} --build ${build} --target vorka_core vorka_fake -j 2
                RESULT_VARIABLE built OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT built EQUAL 0)
  message(FATAL_ERROR "the core alone does not build:\n${output}")
endif()

# OpenSSL's headers sit on the compiler's default path, where an include of
# them would compile: the headers each object was built from must name
# neither library.
if(NOT VORKA_GENERATOR MATCHES "Ninja")
  message(STATUS "core alone: built (headers not checked: only Ninja lists them)")
  return()
endif()
find_program(ninja NAMES ninja ninja-build REQUIRED)
execute_process(COMMAND ${ninja} -C ${build} -t deps RESULT_VARIABLE listed
                OUTPUT_VARIABLE deps ERROR_VARIABLE errors)
if(NOT listed EQUAL 0 OR NOT deps MATCHES "vorka_core.dir")
  message(FATAL_ERROR "ninja lists no headers of the core's objects: ${errors}")
endif()
string(REGEX MATCHALL "[^\n]*(/openssl/|/glib-2\\.0/|/gio/)[^\n]*" found "${deps}")
if(found)
  list(JOIN found "\n" found)
  message(FATAL_ERROR "the core alone includes GLib or OpenSSL headers:\n${found}")
endif()
message(STATUS "core alone: configured and built without GLib and OpenSSL")
