// The playback-level probe behind `pl_media_peak_rms`, over the platform's playback-level role.
// Thread rules: any thread, also several calls at once; the caller is blocked for the window.
#pragma once

#include <cstdint>

#include "base/runtime/clock.hpp"
#include "platform/playback_level.hpp"

namespace native {

inline constexpr int32_t MIN_LEVEL_WINDOW_MS = 100;

// The highest per-buffer RMS of `ids` over max(window_ms, 100) ms on `clock`, or -1 after one
// "medialevel: " line when nothing was measured.
float media_peak_rms(platform::PlaybackLevel* role, const uint32_t* ids, int32_t count, int32_t window_ms,
                     runtime::Clock& clock);

}  // namespace native
