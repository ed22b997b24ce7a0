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
#               [ENV <VAR=value...>] [TIMEOUT <seconds>] [WRAPPER <command...>])
# Builds one GoogleTest executable and registers it with CTest under the given label.
# A unit test becomes one CTest entry per case, "<name>.<Suite>.<Case>" (gtest_discover_tests, listed when
# the executable is built), each with a 30 s time-out. An integration test stays one entry for the whole
# executable, run inside its wrapper (a private session bus, keyring daemon, …), which starts once for all
# its cases; its time-out is 300 s.
include(GoogleTest)
function(voxquill_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV;WRAPPER" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  voxquill_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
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
