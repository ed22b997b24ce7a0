#pragma once

// Test seams of streaming.hpp: only tests include this header.

#include <cstddef>

#include "translation/translate/streaming.hpp"

namespace translate {

struct StreamingThreadTesting {
  // The silent samples since the last voiced batch.
  static size_t trailing_silence_for_tests(const StreamingThread& thread) { return thread.trailing_; }
};

}  // namespace translate
