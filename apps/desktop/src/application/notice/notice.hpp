// The notice card: the small window labelled "notice" in the top-right corner of the screen that holds the
// pointer, where the notice view shows what outlives a dictation (learned words, an undo that did not
// happen). The view decides what to show; the card shows and hides its window at the height the view asks
// for, never taking the focus, and tells the view where the pointer is over it.
//
// Geometry is in the desktop's top-left coordinates: the card is 320 wide, its top-right corner 12 px in
// from the right and 12 px down from the top of the visible area of the pointer's screen. Shown from hidden
// with animation it starts 8 px higher and transparent and slides down while it fades in (180 ms); a show
// while shown jumps to the new height and position at once. Hidden means transparent and click-through;
// the window stays mapped, so a show never maps, raises with focus or activates anything. A hidden card
// also waits off the screen, at (−9999, −9999): without a compositor the opacity is ignored.
//
// While the card is shown, a timer of the queue (the main loop) samples the pointer every 50 ms and sends
// `voxquill://notice-pointer` to the notice view only: {x, y} in the card's own coordinates when the
// pointer moved to another whole pixel over the card, null once when it leaves.
//
// Thread rules: `post_show` and `post_hide` from any thread; they only post steps to the card's queue (the
// main queue in the process), where every step, animation frame and pointer report runs, in order.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/runtime/serial_queue.hpp"
#include "platform/desktop_shell.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace notice {

inline constexpr std::string_view LABEL = "notice";
inline constexpr std::string_view POINTER_EVENT = "voxquill://notice-pointer";
inline constexpr std::string_view LEARN_OPEN_EVENT = "voxquill://learn-open";

inline constexpr int CARD_WIDTH = 320;
inline constexpr int CARD_MARGIN = 12;
inline constexpr int SLIDE_DISTANCE = 8;
// Where a hidden card waits (its top-left corner, both coordinates).
inline constexpr int OFF_SCREEN = -9999;
// The tallest card the view may ask for; more would reach the X server as a geometry it refuses.
inline constexpr double MAX_HEIGHT = 4096;
inline constexpr std::chrono::milliseconds SHOW_ANIMATION{180};
inline constexpr std::chrono::milliseconds HIDE_ANIMATION{150};
inline constexpr std::chrono::milliseconds ANIMATION_FRAME{15};
inline constexpr std::chrono::milliseconds POINTER_POLL{50};

// The pointer in the card's own coordinates: pixels from its top-left corner, y downward.
struct Pointer {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const Pointer&) const = default;
};
vq::json::Value pointer_json(const std::optional<Pointer>& p);

// The card's height from the view's number: finite, above 0 and at most MAX_HEIGHT, rounded up to whole
// pixels; anything else fails with "Invalid height".
vq::Result<int> card_height(double height);
// The screen whose frame holds the pointer; else the first (the primary); nothing without screens.
std::optional<platform::ScreenInfo> screen_under_pointer(const std::vector<platform::ScreenInfo>& screens,
                                                         std::optional<platform::Point> pointer);
// The card's frame on a screen's visible area.
platform::Rect card_frame(const platform::Rect& visible, int height);
// Where the pointer (x, y) is over the card: each offset rounded to the nearest pixel, halves away from
// zero; nothing when the pointer is outside (the left and top edges count as inside, the right and bottom
// edges as outside).
std::optional<Pointer> pointer_over_card(const platform::Rect& card, double x, double y);
// What a report sends after `last` when the pointer is now at `now`: nothing when nothing changed, else the
// new value (null on leaving).
std::optional<std::optional<Pointer>> pointer_report(const std::optional<Pointer>& last,
                                                     const std::optional<Pointer>& now);

class Card : public std::enable_shared_from_this<Card> {
 public:
  Card(platform::DesktopShell& desktop, runtime::SerialQueue& queue, const app::AppHandle* app);

  // Post the show step (a valid height, see `card_height`) and the hide step.
  void post_show(int height, bool animate);
  void post_hide(bool animate);
  bool visible() const { return visible_.load(std::memory_order_acquire); }

  // On the queue: compares the pointer with the last report and sends what changed.
  void report_pointer();
  // Makes the window transparent and click-through, and moves it off the screen.
  void conceal();

 private:
  void show_step(int height, bool animate);
  void hide_step(bool animate);
  void slide_frame(uint64_t generation, platform::Rect target, int frame);
  void fade_frame(uint64_t generation, int frame);
  void arm_poll();
  void poll();

  platform::DesktopShell& desktop_;
  runtime::SerialQueue& queue_;
  const app::AppHandle* app_;
  std::atomic<bool> visible_{false};
  // The rest belongs to the queue's tasks.
  uint64_t animation_ = 0;  // bumped by every step: an older animation's frames stop
  platform::Rect frame_;    // where the card was put last
  bool poll_armed_ = false;
  std::optional<Pointer> last_pointer_;
};

// Makes the card over the window "notice" that start-up created (conceals it) and installs it; without
// that window it fails and nothing is installed (the commands then change nothing).
vq::Result<void> create(platform::DesktopShell& desktop, runtime::SerialQueue& queue,
                        const app::AppHandle* app);
void install_card(std::shared_ptr<Card> card);
std::shared_ptr<Card> card();

}  // namespace notice
