// The live-translation window (label "translate", page "index.html#translate"): made at the first session
// start and shown again for later ones, in one of two layouts ("chat" and "caption") that each remember their
// own size and position, kept on the screen that holds the pointer, shrunk into the 440 × 200 summary card
// when a session with rows stops and put back for the next one, hidden and closed.
//
// Units. Points are the desktop's logical pixels (GDK's), in which the desktop role reports frames, screens
// and the pointer; pixels are points × the screen's scale. Frames have their origin at the top left: the card
// keeps the window's top edge and horizontal centre. The stored `x` and `y` of a layout's geometry are the
// window's top-left corner in pixels, `width` and `height` its content size in points.
//
// Size rule (creation and a layout change): the stored width or the layout's default, never below 280; the
// stored height when it is above 220, else the default (the 200-high card is never restored). Defaults:
// chat 560 × 400 at the primary screen's bottom-right corner, 40 points in from the right and bottom edges;
// caption 1100 × 160, centred, 80 points above the bottom. A layout change without a stored position uses
// margins of 40 and 80 pixels instead (not scaled).
//
// Every move or resize of the window (Moved, Resized) writes the position and content size into the
// geometry of the layout stored in `translate.viewMode`, unless `CARD_MODE` is set; settings.json is written
// each time. A close asked of the window (the window manager's) closes it.
//
// Debug lines: "CLAMP: no pos/size", "CLAMP: pos=<x>,<y> size=<w>x<h>", "WINDOW on another display —
// following the cursor's screen", "CARD shrink from <w>x<h>", "CARD post-anim size <w>x<h>", "CARD animate
// missed — hard resize fallback".
//
// Thread rules: the `post_*` members may be called from any thread and return at once; every step, every
// animation frame and the card's 450 ms check run on the queue (the main queue in the process), in order.
// `on_window_event` runs on the desktop's loop thread, which is the main queue's in the process. `CARD_MODE`
// is read and written on the queue's thread; `PRE_CARD_FRAME` has its own mutex, held only to store or take.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/app/app_handle.hpp"
#include "base/runtime/serial_queue.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/translate_settings.hpp"
#include "platform/desktop_shell.hpp"

namespace translate_window {

inline constexpr std::string_view LABEL = "translate";
inline constexpr std::string_view PAGE = "index.html#translate";

inline constexpr int CARD_WIDTH = 440;
inline constexpr int CARD_HEIGHT = 200;
inline constexpr double MIN_WIDTH = 280;
// A stored height at or below this is not restored (the card's, or less).
inline constexpr double SHORTEST_KEPT_HEIGHT = 220;
inline constexpr double CARD_TOLERANCE = 8;
inline constexpr std::chrono::milliseconds CARD_CHECK{450};
inline constexpr std::chrono::milliseconds ANIMATION_FRAME{16};
inline constexpr int CARD_FRAMES = 12;

// Set while the window is shrunk to the summary card; cleared when it is shown again.
extern std::atomic<bool> CARD_MODE;
// The frame (points, top-left origin) the window had before the shrink.
struct PreCardFrame {
  std::mutex mutex;
  std::optional<platform::Rect> frame;
  void store(platform::Rect f);
  std::optional<platform::Rect> take();
};
extern PreCardFrame PRE_CARD_FRAME;

// --- the pure rules ---
struct ContentSize {
  double width = 0;
  double height = 0;
  bool operator==(const ContentSize&) const = default;
};
ContentSize content_size(translate::ViewMode mode, const translate::ViewGeometry& stored);
// The default top-left corner, in pixels, on a screen of `screen_px` (pixels) and `scale`, of a window of
// `width_px` × `height_px`; the margins are multiplied by the scale when `scaled_margins`.
platform::Point default_position(translate::ViewMode mode, const platform::Rect& screen_px, int scale,
                                 int width_px, int height_px, bool scaled_margins);
// The corner (pixels) to move a window of `window_px` to so that it is on the pointer's screen: the first
// screen whose pixel frame holds the pointer (left and top edges in), else the first screen; nothing when
// the window's centre lies on that screen already, or there are no screens.
std::optional<platform::Point> follow_pointer(const platform::Rect& window_px,
                                              const std::vector<platform::ScreenInfo>& screens,
                                              std::optional<platform::Point> pointer_px);
// The summary card for a window at `frame` (points, top-left origin): 440 × 200, same top edge and centre.
platform::Rect card_frame(const platform::Rect& frame);
// A screen's frame in pixels.
platform::Rect pixels(const platform::ScreenInfo& screen);

struct Deps {
  platform::DesktopShell* desktop = nullptr;
  runtime::SerialQueue* queue = nullptr;
  settings::SettingsHolder* settings = &settings::USER_SETTINGS;
  const app::AppHandle* app = nullptr;
  std::function<void(std::string_view line)> dbg;
};

class Window : public std::enable_shared_from_this<Window> {
 public:
  explicit Window(Deps deps);

  void post_show();
  void post_hide();
  void post_close();
  void post_shrink_for_card();
  void post_view_mode(translate::ViewMode mode);

  // Geometry persistence and the close request; other labels and events are ignored.
  void on_window_event(const platform::WindowEvent& e);

 private:
  void show_step();
  void create_step();
  void shrink_step();
  void card_check();
  void view_mode_step(translate::ViewMode mode);
  void animate_frame(uint64_t generation, platform::Rect from, platform::Rect to, int frame);
  void restore_pre_card_frame();
  void clamp_to_visible();
  void persist_geometry();
  // The window's scale: the scale of the screen that holds its centre, else the primary screen's.
  std::optional<int> window_scale(const platform::Rect& frame) const;
  bool exists() const;
  void dbg(std::string_view line) const;

  Deps deps_;
  uint64_t animation_ = 0;  // bumped by each shrink and restore: an older animation's frames stop
};

// The process's window, installed by start-up; the session's window calls reach it through the hooks
// installed by `install`.
void install(std::shared_ptr<Window> window);
std::shared_ptr<Window> current();
void reset();
// Makes the process's window and installs it with the live-translation hooks (show, close, card, hide,
// layout change) that the session and the commands call; window events reach it through the bridge's
// listener.
void install_process_window(platform::DesktopShell& desktop, runtime::SerialQueue& queue,
                            const app::AppHandle* app);

// The posting operations as the rest of the program calls them; nothing without an installed window or
// before the handle is stored.
void show_translate_window(const app::AppHandle* app);
void hide_translate_window(const app::AppHandle* app);
void close_translate_window(const app::AppHandle* app);
void shrink_translate_window_for_card(const app::AppHandle* app);
void apply_view_mode_to_window(const app::AppHandle* app, translate::ViewMode mode);

}  // namespace translate_window
