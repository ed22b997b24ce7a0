// The native overlay panel: the window labelled "overlay" around the overlay view, driven through the
// desktop-shell role. It implements the dictation flow's `overlay::Panel` and is installed with `install`.
//
// Every window step runs on one FIFO queue (the main queue), so a later show can never be overtaken by an
// earlier hide's work:
// - the show step places the pill at the bottom centre of the visible area of the screen under the pointer
//   (its current size), keeps it above, marks it shown, sends `voxquill://overlay-hit-refresh` (null),
//   installs the input shape, sets opacity 1 and shows it without the focus, then writes an "OVERLAY-STATE"
//   line;
// - a hide marks the pill not shown at once, takes the next generation G and posts, in order: the step that,
//   while the generation is still G, clears the hit region and lets every click through; and 200 ms later
//   the fade, which (generation still G, still not shown) sets opacity 0 and, without a compositor (opacity
//   has no effect there), moves the panel off every screen to (-9999, -9999); the next show brings it back;
// - `report_dock` stores the front end's rounded rectangle and posts the input-shape update: while shown, the
//   X input shape is exactly the points `pointer_over_pill` accepts; hidden or without a rectangle, empty;
//   the paint shape (where the window draws on a screen without a compositor) is the same pill, so there
//   only the pill covers the desktop;
// - `post_position` gives the window a size and places it like a show.
// On a desktop whose input shapes do not follow the pill (the simulated one, `pointer_poll`), the show starts
// a 16 ms pointer poll instead, which parks while the pill is hidden.
// Until `attach_native` (the setup hook has the native window) the panel takes the fallbacks: a show is a
// plain show placed by the whole monitor in pixels, a hide only moves the window off-screen (no generation,
// no fade, no input shape).
//
// Thread rules: every member from any thread; window work happens on the queue's thread only. The dock mutex
// is held only to copy or replace the rectangle.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/runtime/serial_queue.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "persist/settings/shortcuts.hpp"
#include "platform/desktop_shell.hpp"
#include "voxquill/result.hpp"

namespace overlay_panel {

inline constexpr std::string_view OVERLAY_LABEL = "overlay";
inline constexpr std::string_view HIT_REFRESH_EVENT = "voxquill://overlay-hit-refresh";
inline constexpr std::chrono::milliseconds FADE_DELAY{200};
inline constexpr std::chrono::milliseconds POINTER_POLL{16};
inline constexpr platform::Point OFF_SCREEN{-9999, -9999};
// The largest overlay side the front end may ask for.
inline constexpr double MAX_OVERLAY_SIDE = 4096;

struct PanelDeps {
  platform::DesktopShell* desktop = nullptr;
  runtime::SerialQueue* queue = nullptr;           // the main queue
  const app::AppHandle* app = nullptr;             // where events go (nothing: none are sent)
  std::function<void(std::string_view line)> dbg;  // the debug log (nothing: not written)
  // A desktop without input shapes that follow the pill (the simulated one): while the pill is shown the
  // pointer is polled every 16 ms (at most one poll queued) and the whole window takes the pointer exactly
  // while it is over the pill, else none of it.
  bool pointer_poll = false;
  // Runs inside a native hide between taking its generation and posting its steps: where another thread's
  // show may land; tests put one there.
  std::function<void()> after_hide_generation;
};

class OverlayPanel final : public overlay::Panel, public std::enable_shared_from_this<OverlayPanel> {
 public:
  explicit OverlayPanel(PanelDeps deps);

  void post_show_step(const app::AppHandle* handle) override;
  void hide(const app::AppHandle* handle) override;

  // The setup hook has the native window: from now on the panel steps, the fade and the input shape apply.
  void attach_native();
  // Posts the position step: the window gets `width` × `height` points and its place on the pointer's screen.
  void post_position(double width, double height);
  // Replaces the hit region (the pill) and the message strip above it while the view shows one, and posts the
  // shapes' update. The strip is drawn, never hit.
  void report_dock(std::optional<settings::DockRect> rect,
                   std::optional<settings::DockRect> strip = std::nullopt);

  bool shown() const { return shown_.load(std::memory_order_acquire); }

 private:
  void show_step(const app::AppHandle* handle);
  void position_step(int width, int height);
  void clear_step(uint64_t generation);
  void fade_step(uint64_t generation);
  void update_mouse();
  void schedule_poll();
  void poll_step();
  // Places the window of `width` × `height` on the screen under the pointer; false when no screen is known
  // or the window is gone.
  bool place(int width, int height);
  // The window's size: the one the panel gave it, else the desktop's; nothing when there is no window.
  std::optional<std::pair<int, int>> size();
  void move_off_screen();
  void write_state(bool visible);
  void dbg(const std::string& line) const;
  template <class F>
  void post(F f);
  template <class F>
  void post_after(std::chrono::milliseconds delay, F f);

  PanelDeps deps_;
  std::atomic<bool> native_{false};
  std::atomic<bool> shown_{false};
  std::atomic<bool> poll_queued_{false};
  std::mutex dock_mu_;
  std::optional<settings::DockRect> dock_;
  std::optional<settings::DockRect> strip_;
  // Queue thread only: the input shape last installed (nothing before the first), the window's size as the
  // panel last gave it (nothing: not known yet), the frame it last set, and whether keep-above is asserted
  // (the desktop keeps it once set).
  bool installed_any_ = false;
  std::optional<std::vector<platform::Rect>> installed_;
  std::optional<std::vector<platform::Rect>> painted_;  // the paint shape last installed
  std::optional<std::pair<int, int>> size_;
  platform::Rect frame_;
  bool above_ = false;
};

// A size the front end may ask for: finite, above 0 and at most 4096 on both sides; else "Invalid size".
vq::Result<void> check_overlay_size(double width, double height);

// Makes `panel` the process's overlay panel (also the dictation flow's `overlay::Panel`).
void install(std::shared_ptr<OverlayPanel> panel);
// The installed panel, if any.
std::shared_ptr<OverlayPanel> installed();

}  // namespace overlay_panel
