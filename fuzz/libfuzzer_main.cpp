// The libFuzzer entry point of one check; VOXQUILL_FUZZ_CHECK names the check function.
#include <cstddef>
#include <cstdint>

#include "checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_checks::VOXQUILL_FUZZ_CHECK(data, size);
  return 0;
}
