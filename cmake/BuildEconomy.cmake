# What a build costs: a cold `make test` on a two-core machine and the size of its build folder. The figures
# before and after these settings are in the README's build section.
#
# Debug information. RelWithDebInfo keeps -O2 but writes line tables only (-g1): backtraces, profiles and
# stepping by line still work, while full type and variable information made objects four times larger,
# compiles slower and every link slower. VOXQUILL_DEBUG_INFO=full gives the full information back for a
# debugging session. Third-party code (llama.cpp) is built without debug information (cmake/Llama.cmake).
set(VOXQUILL_DEBUG_INFO lines CACHE STRING "Debug information of RelWithDebInfo builds: lines (-g1) or full (-g)")
set_property(CACHE VOXQUILL_DEBUG_INFO PROPERTY STRINGS lines full)
if(VOXQUILL_DEBUG_INFO STREQUAL "lines")
  foreach(_lang C CXX)
    string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_${_lang}_FLAGS_RELWITHDEBINFO
           "${CMAKE_${_lang}_FLAGS_RELWITHDEBINFO}")
  endforeach()
endif()

# The linker: lld (Debian package lld) links the large test executables several times faster than the
# default BFD linker. VOXQUILL_LINKER=default keeps the compiler's own choice.
set(VOXQUILL_LINKER lld CACHE STRING "Linker passed as -fuse-ld=<name>, or default")
if(NOT VOXQUILL_LINKER STREQUAL "default")
  include(CheckLinkerFlag)
  check_linker_flag(CXX "-fuse-ld=${VOXQUILL_LINKER}" VOXQUILL_HAVE_LINKER_${VOXQUILL_LINKER})
  if(VOXQUILL_HAVE_LINKER_${VOXQUILL_LINKER})
    add_link_options(-fuse-ld=${VOXQUILL_LINKER})
  else()
    message(STATUS "Linker ${VOXQUILL_LINKER} not found; using the default (scripts/setup.sh installs lld)")
  endif()
endif()

# The layers of the application as shared libraries in a tree that builds the tests: each test executable
# then links its own test code and the test helpers only, instead of a whole copy of the back end, and a
# change inside a back-end .cpp relinks one library instead of every test (test executables are not
# relinked when only a shared library they use changed: CMAKE_LINK_DEPENDS_NO_SHARED). Builds without tests
# (the benchmarks' Release build, the fuzz build) keep static layers and a self-contained program.
if(VOXQUILL_BUILD_TESTS)
  set(_shared_default ON)
else()
  set(_shared_default OFF)
endif()
option(VOXQUILL_SHARED_LAYERS "Build the application's layers as shared libraries" ${_shared_default})
if(VOXQUILL_SHARED_LAYERS)
  set(VOXQUILL_LAYER_TYPE SHARED)
  set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
else()
  set(VOXQUILL_LAYER_TYPE STATIC)
endif()
