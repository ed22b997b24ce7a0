// libFLAC's decoder over a buffer, for tests that check what our FLAC encoder wrote: the samples, the frame
// sizes and the stream header, with the MD5 check of the stream on.
#pragma once

#include <FLAC/format.h>

#include <cstdint>
#include <vector>

namespace testing_support {

struct Decoded {
  std::vector<int16_t> samples;
  std::vector<uint32_t> frame_sizes;
  FLAC__StreamMetadata_StreamInfo info{};
  bool ok = false;  // false when the stream did not decode or its MD5 did not match
};

Decoded decode_flac(const std::vector<uint8_t>& bytes);

}  // namespace testing_support
