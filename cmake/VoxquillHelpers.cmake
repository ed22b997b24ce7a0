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
function(voxquill_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;ENV;WRAPPER" ${ARGN})
  if(NOT T_LABEL)
    set(T_LABEL unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  voxquill_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_WRAPPER} $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(${T_NAME} PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT}
                       ENVIRONMENT "VOXQUILL_PLATFORM=sim;${T_ENV}")
endfunction()
