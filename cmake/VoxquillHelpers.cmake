# Shared build helpers for VoxQuill's own targets.

# Strict warnings on every target we write ourselves (never on third-party code).
# GCC 12 at -O3 (the Release build of the benchmarks) reports -Wrestrict on libstdc++'s own string
# concatenation (GCC bug 105329) and -Wmaybe-uninitialized on moves of std::optional members (GCC bug
# 80635); both false positives are switched off there. Every other build keeps them as errors.
function(voxquill_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>,$<CONFIG:Release>>:-Wno-restrict -Wno-maybe-uninitialized>)
endfunction()

# voxquill_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABEL unit|integration]
#               [ENV <VAR=value...>] [TIMEOUT <seconds>] [WRAPPER <command...>] [PCH <donor>])
# Builds one GoogleTest executable and registers it with CTest under the given label; PCH names the target
# whose precompiled header its files use (voxquill_pch_donor below).
# A unit test becomes one CTest entry per case, "<name>.<Suite>.<Case>" (gtest_discover_tests, listed when
# the executable is built), each with a 30 s time-out. An integration test stays one entry for the whole
# executable, run inside its wrapper (a private session bus, keyring daemon, …), which starts once for all
# its cases; its time-out is 300 s.
include(GoogleTest)
# The test code's own files (test executables and their precompiled headers) are compiled without
# optimisation: at -O2 a third of a test file's compile time went to GCC inlining and optimising the
# GoogleTest, gmock and standard library templates the file instantiates, code a test spends no time in;
# the code under test is in the application's libraries and keeps the build's own flags.
# VOXQUILL_TEST_OPTIMIZATION=2 compiles the tests as the rest again.
set(VOXQUILL_TEST_OPTIMIZATION 0 CACHE STRING "Optimisation level (-O<n>) of the test executables' own files")
function(voxquill_test_code target)
  target_compile_options(${target} PRIVATE -O${VOXQUILL_TEST_OPTIMIZATION})
endfunction()

function(voxquill_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT;PCH" "SOURCES;LIBS;ENV;WRAPPER" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  voxquill_warnings(${T_NAME})
  voxquill_test_code(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  if(T_PCH)
    voxquill_use_pch(${T_NAME} ${T_PCH})
  endif()
  set(_env "VOXQUILL_PLATFORM=sim;${T_ENV}")
  if(T_LABEL STREQUAL "unit" AND NOT T_WRAPPER)
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 30)
    endif()
    gtest_discover_tests(${T_NAME} TEST_PREFIX "${T_NAME}." DISCOVERY_TIMEOUT 60 TEST_LIST ${T_NAME}_CASES
                         PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
    # The environment is a list, which the discovery's PROPERTIES would split into separate properties; a
    # script that CTest runs after the discovered cases are added sets it on each of them instead.
    set(_env_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_environment.cmake)
    file(GENERATE OUTPUT ${_env_script} CONTENT
         "if(${T_NAME}_CASES)\n  set_tests_properties(\${${T_NAME}_CASES} PROPERTIES ENVIRONMENT [==[${_env}]==])\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_env_script})
  else()
    if(NOT T_TIMEOUT)
      set(T_TIMEOUT 300)
    endif()
    add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${_env}")
  endif()
endfunction()

# Precompiled headers of the test executables. Parsing the headers every test shares (GoogleTest, the JSON
# layer over nlohmann-json, the standard library, the test support) was about half of a test's compile
# time: they are compiled once into a header of a small object target (voxquill_pch_donor) that every test
# of the folder reuses (voxquill_use_pch). GCC still instantiates templates and generates code in each file,
# so a test compiles about an eighth faster, not twice as fast. llama.cpp's model files get one too
# (cmake/Llama.cmake). With a precompiled header GCC 12 reports a false -Warray-bounds on libstdc++'s string
# concatenation (std::string(n, c) + "…") inlined into a test, which it does not without: such a file
# compiles on its own (SKIP_PRECOMPILE_HEADERS), and the text core's tests, where two files do that and
# which are a small part of the build, do without one.
# VOXQUILL_PCH=OFF compiles every file on its own, as without them.
#
# ccache caches the precompiled header and the files that use it only with the sloppiness pch_defines and
# time_macros (added to the configured sloppiness for these targets alone) and, for GCC, -fpch-preprocess;
# otherwise every such compile misses.
option(VOXQUILL_PCH "Precompile the headers that the tests (and llama.cpp's model files) share" ON)
if(VOXQUILL_PCH AND CMAKE_CXX_COMPILER_LAUNCHER MATCHES "ccache")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} --get-config sloppiness OUTPUT_VARIABLE _sloppiness
                  OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REGEX REPLACE "[ ]+" "" _sloppiness "${_sloppiness}")
  foreach(_s pch_defines time_macros)
    if(NOT _sloppiness MATCHES "(^|,)${_s}(,|$)")
      string(APPEND _sloppiness ",${_s}")
    endif()
  endforeach()
  string(REGEX REPLACE "^," "" _sloppiness "${_sloppiness}")
  set(VOXQUILL_PCH_LAUNCHER env CCACHE_SLOPPINESS=${_sloppiness} ${CMAKE_CXX_COMPILER_LAUNCHER})
else()
  unset(VOXQUILL_PCH_LAUNCHER)
endif()

# voxquill_pch_settings(<target>): the ccache settings and GCC flag of a target with a precompiled header.
function(voxquill_pch_settings target)
  if(VOXQUILL_PCH_LAUNCHER)
    set_property(TARGET ${target} PROPERTY CXX_COMPILER_LAUNCHER ${VOXQUILL_PCH_LAUNCHER})
  endif()
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fpch-preprocess>)
endfunction()

# voxquill_pch_donor(<name> HEADERS <headers...> LIBS <targets...>)
# The target that compiles the precompiled header once. LIBS are those of the tests that reuse it, so its
# flags and definitions are theirs (GCC refuses a header compiled with other ones, and -Werror makes that an
# error rather than a slow build).
function(voxquill_pch_donor name)
  cmake_parse_arguments(P "" "" "HEADERS;LIBS" ${ARGN})
  if(NOT VOXQUILL_PCH)
    return()
  endif()
  set(_pch_unit ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  file(CONFIGURE OUTPUT ${_pch_unit} CONTENT "// The precompiled header's own translation unit: nothing else.\n")
  add_library(${name} OBJECT ${_pch_unit})
  voxquill_warnings(${name})
  voxquill_test_code(${name})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  target_precompile_headers(${name} PRIVATE ${P_HEADERS})
  voxquill_pch_settings(${name})
endfunction()

# voxquill_use_pch(<target> <donor>): compiles <target>'s files with <donor>'s precompiled header.
function(voxquill_use_pch target donor)
  if(VOXQUILL_PCH)
    target_precompile_headers(${target} REUSE_FROM ${donor})
    voxquill_pch_settings(${target})
  endif()
endfunction()
