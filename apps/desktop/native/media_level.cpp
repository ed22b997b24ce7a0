#include "media_level.hpp"

#include <algorithm>
#include <chrono>

#include "native_diag.hpp"
#include "platform/platform.hpp"
#include "voxquill_native.h"

namespace native {

float media_peak_rms(platform::PlaybackLevel* role, const uint32_t* ids, int32_t count, int32_t window_ms,
                     runtime::Clock& clock) {
  if (!role || !ids || count < 1) {
    diag("medialevel: unavailable (needs 14.2+, or no targets)");
    return -1.0f;
  }
  const auto window = std::chrono::milliseconds(std::max(window_ms, MIN_LEVEL_WINDOW_MS));
  auto level =
      role->peak_rms({ids, static_cast<size_t>(count)}, window, [&clock](auto d) { clock.sleep_for(d); });
  if (!level) {
    diag("medialevel: " + level.error().message());
    return -1.0f;
  }
  return *level;
}

}  // namespace native

extern "C" float pl_media_peak_rms(const uint32_t* ids, int32_t count, int32_t window_ms) {
  auto* p = platform::current();
  return native::media_peak_rms(p ? &p->playback_level() : nullptr, ids, count, window_ms,
                                runtime::real_clock());
}
