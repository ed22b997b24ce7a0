// Whether live translation runs and why it is paused: `TRANSLATE_ACTIVE` (a session runs),
// `PAUSED_BY_USER` (the user's pause, cleared when a session starts or stops) and `PAUSED_BY_DICTATION`
// (each dictation's start thread sets it and clears it at its end; capture is dropped meanwhile), and the
// event that tells the windows: `voxquill://translate-paused` with {"paused", "reason"}.
//
// Thread rules: the flags are atomics, read and written from any thread; the emit takes no lock.
#pragma once

#include <atomic>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "voxquill/json.hpp"

namespace translate {

inline constexpr std::string_view TRANSLATE_PAUSED_EVENT = "voxquill://translate-paused";

extern std::atomic<bool> TRANSLATE_ACTIVE;
extern std::atomic<bool> PAUSED_BY_USER;
extern std::atomic<bool> PAUSED_BY_DICTATION;

// {"paused": user or dictation pause, "reason": "dictation", else "user", else ""}.
vq::json::Value get_translate_paused();
// Sends that object as `voxquill://translate-paused` through `handle` (the stored handle when omitted).
void emit_paused_state(const app::AppHandle* handle);
void emit_paused_state();

}  // namespace translate
