// The overlay pill as the dictation flow and the hot keys drive it: show and hide, the warm-up pill while
// the microphone opens, and the short hints ("too-short", "busy"). The rules shared by every panel live
// here: a show request bumps `OVERLAY_HIDE_GEN` before the panel's show step is posted, so a later show
// cancels an earlier delayed hide; the warm-up calls announce themselves with `voxquill://overlay-warmup`,
// and the warm-up's hide leaves a pill that anything showed since;
// the "too-short" hint is shown only over an idle or failed status whose failure is no longer on screen,
// and withdrawn 2.2 s later unless anything showed or hid the pill meanwhile.
//
// The window work itself is a `Panel`. Until the shell installs its native panel, a headless one stands in:
// it keeps whether the pill is meant to be visible and counts the steps, and its hide does not bump the
// generation (there is no delayed fade to cancel).
//
// Thread rules: every call may be made from any thread; panels post their window work to the main thread
// and never take the runtime-state lock, so the flow may call them while holding it. `show_overlay_hint`
// takes the runtime-state lock for "too-short" (the caller must not hold it) and so does its timer.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "persist/state/runtime_state.hpp"

namespace overlay {

inline constexpr std::string_view OVERLAY_WARMUP_EVENT = "voxquill://overlay-warmup";
inline constexpr std::string_view OVERLAY_HINT_EVENT = "voxquill://overlay-hint";
inline constexpr std::string_view MIC_READY_EVENT = "voxquill://mic-ready";
inline constexpr std::string_view HINT_TOO_SHORT = "too-short";
inline constexpr std::string_view HINT_BUSY = "busy";
inline constexpr std::chrono::milliseconds HINT_VISIBLE{2200};

// Generation of show and hide requests: bumped by every show request and every hint that shows the pill
// (and by a native hide); a delayed action acts only while it still holds the value it saw.
extern std::atomic<uint64_t> OVERLAY_HIDE_GEN;
uint64_t hide_generation();

// The window around the overlay view.
class Panel {
 public:
  virtual ~Panel() = default;
  // Posts the show step: the pill comes up at the bottom centre of the screen under the pointer.
  virtual void post_show_step(const app::AppHandle* handle) = 0;
  // Hides the pill (a native panel bumps the generation itself and fades after 200 ms).
  virtual void hide(const app::AppHandle* handle) = 0;
};

// The stand-in without a native window.
class HeadlessPanel final : public Panel {
 public:
  void post_show_step(const app::AppHandle* handle) override;
  void hide(const app::AppHandle* handle) override;

  bool visible() const { return visible_.load(); }
  uint64_t shows() const { return shows_.load(); }
  uint64_t hides() const { return hides_.load(); }

 private:
  std::atomic<bool> visible_{false};
  std::atomic<uint64_t> shows_{0};
  std::atomic<uint64_t> hides_{0};
};

// Replaces the panel (the shell installs its native one at start-up; tests install their own).
void install_panel(std::shared_ptr<Panel> panel);

// Bumps the generation and posts the show step.
void show_overlay(const app::AppHandle* handle);
void hide_overlay(const app::AppHandle* handle);
// `voxquill://overlay-warmup` true, then `show_overlay`; answers the generation that show left.
uint64_t overlay_warmup_show(const app::AppHandle* handle);
// `voxquill://overlay-warmup` false, then `hide_overlay` while the generation is still `shown` (the one
// `overlay_warmup_show` answered): a hint or a show that came since keeps the pill.
void overlay_warmup_hide(const app::AppHandle* handle, uint64_t shown);
// Writes "HINT <hint>" to the debug log. Any hint but "too-short" is only sent as `voxquill://overlay-hint`.
// "too-short" is shown (hint event, `voxquill://mic-ready` true, generation bump, show step) only while
// the status is idle or failed and no shown failure holds the current generation; 2.2 s later the pill is
// hidden again if the status is still not busy and the generation has not moved.
void show_overlay_hint(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                       std::string_view hint);

}  // namespace overlay
