# sherpa-onnx, the on-device speech recognition toolkit: the prebuilt C API library of the npm package
# sherpa-onnx-linux-x64 (version pinned in third_party/sherpa-onnx/package-lock.json, installed by
# scripts/setup.sh). libsherpa-onnx-c-api.so finds libonnxruntime.so beside it through its $ORIGIN rpath, so
# both stay in the npm folder; whatever links the target gets an rpath to that folder. The package ships no
# headers: our declarations are apps/desktop/src/speech/local_stt/sherpa_c_api.hpp.
set(SHERPA_ONNX_DIR ${CMAKE_SOURCE_DIR}/third_party/sherpa-onnx/node_modules/sherpa-onnx-linux-x64)
if(NOT EXISTS ${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so OR NOT EXISTS ${SHERPA_ONNX_DIR}/libonnxruntime.so)
  message(FATAL_ERROR "sherpa-onnx is not installed in ${SHERPA_ONNX_DIR}: run scripts/setup.sh")
endif()
add_library(sherpa_onnx::c_api SHARED IMPORTED GLOBAL)
set_target_properties(sherpa_onnx::c_api PROPERTIES
  IMPORTED_LOCATION ${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so
  IMPORTED_SONAME libsherpa-onnx-c-api.so
  INTERFACE_LINK_OPTIONS "LINKER:-rpath,${SHERPA_ONNX_DIR};LINKER:-rpath-link,${SHERPA_ONNX_DIR}")
