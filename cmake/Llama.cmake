# llama.cpp, the engine of the local text model, built from third_party/llama.cpp (scripts/setup.sh puts the
# pinned tree there). CPU only and without per-machine instructions, so every machine builds the same objects;
# only the `llama` library and what it needs are built. Its headers are system headers for our targets, so our
# strict warnings never apply to its code.
set(_llama_dir ${CMAKE_SOURCE_DIR}/third_party/llama.cpp)
if(NOT EXISTS ${_llama_dir}/CMakeLists.txt)
  message(FATAL_ERROR "third_party/llama.cpp is missing: run scripts/setup.sh (make setup)")
endif()

if(CMAKE_CXX_COMPILER_LAUNCHER AND NOT CMAKE_C_COMPILER_LAUNCHER)
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# Shared beside shared layers (cmake/BuildEconomy.cmake), so the back end and the tests that call the engine
# share its one copy; static otherwise.
set(BUILD_SHARED_LIBS ${VOXQUILL_SHARED_LAYERS} CACHE BOOL "" FORCE)
foreach(_opt LLAMA_BUILD_APP LLAMA_CURL LLAMA_BUILD_TESTS LLAMA_BUILD_EXAMPLES LLAMA_BUILD_SERVER LLAMA_BUILD_TOOLS
        LLAMA_BUILD_COMMON LLAMA_OPENSSL GGML_NATIVE GGML_METAL GGML_CUDA GGML_VULKAN GGML_BACKEND_DL)
  set(${_opt} OFF CACHE BOOL "" FORCE)
endforeach()
set(LLAMA_ALL_WARNINGS OFF CACHE BOOL "" FORCE)

# No debug information for its objects (nobody steps through the engine here; it was a third of the build
# folder): the flags of its folder only, ours are restored afterwards.
foreach(_lang C CXX)
  set(_saved_${_lang}_flags "${CMAKE_${_lang}_FLAGS_RELWITHDEBINFO}")
  string(REGEX REPLACE "(^| )-g[0-9]*( |$)" " " CMAKE_${_lang}_FLAGS_RELWITHDEBINFO
         "${CMAKE_${_lang}_FLAGS_RELWITHDEBINFO}")
endforeach()
add_subdirectory(${_llama_dir} ${CMAKE_BINARY_DIR}/third_party/llama.cpp EXCLUDE_FROM_ALL SYSTEM)
foreach(_lang C CXX)
  set(CMAKE_${_lang}_FLAGS_RELWITHDEBINFO "${_saved_${_lang}_flags}")
endforeach()

# Its model architectures are some 150 small files that each begin with the same large header (models.h)
# and add a few functions of their own: three fifths of the engine's compile time went to parsing that
# header again for each. It is precompiled once for them (the other sources compile as before; ccache needs
# the settings of cmake/VoxquillHelpers.cmake for a precompiled header).
if(VOXQUILL_PCH)
  get_target_property(_llama_sources llama SOURCES)
  get_target_property(_llama_source_dir llama SOURCE_DIR)
  list(TRANSFORM _llama_sources PREPEND ${_llama_source_dir}/ REGEX "^[^/]")
  set(_llama_whole ${_llama_sources})
  list(FILTER _llama_whole EXCLUDE REGEX "/models/[^/]+\\.cpp$")
  set_source_files_properties(${_llama_whole} DIRECTORY ${_llama_source_dir} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  target_precompile_headers(llama PRIVATE ${_llama_source_dir}/models/models.h)
  voxquill_pch_settings(llama)
endif()
