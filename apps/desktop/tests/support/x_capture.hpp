// Captures of what the X server shows (XGetImage on the root window, so a compositor's result is what is
// read), and the X window of a given title. Opens its own display connection ($DISPLAY) per call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/app_registry.hpp"
#include "platform/desktop_shell.hpp"
#include "voxquill/json.hpp"

namespace testing_support {

// The root window's pixels inside `area` (opaque RGBA), nothing without a display.
std::optional<platform::RgbaImage> capture_screen(platform::Rect area);
// The RGB of one pixel of a capture, as 0xRRGGBB.
std::uint32_t rgb_at(const platform::RgbaImage& image, int x, int y);
// The screen's `frame` once a window covers at least nine tenths of it (a window that fades in): nothing when
// the root window's stipple (read from the screen's bottom-right corner, where no window lies) still shows
// through after 3 s.
std::optional<platform::RgbaImage> painted_over_the_ground(platform::Rect frame);
// The frame on screen of the top-level window whose title is `title`, nothing when there is none.
std::optional<platform::Rect> window_frame(const std::string& title);
// Whether a compositing manager runs on the default screen (it owns _NET_WM_CM_S<screen>).
bool compositor_running();
// The input shape of that window, as rectangles in its own coordinates.
std::optional<std::vector<platform::Rect>> window_input_shape(const std::string& title);
// The input shape of the viewable window titled `title` whose size is `width` × `height` (of windows sharing
// a title), nothing when none shows.
std::optional<std::vector<platform::Rect>> window_input_shape(const std::string& title, int width,
                                                              int height);
// The bounding shape of the window titled `title` (where it draws), as rectangles in its own coordinates.
std::optional<std::vector<platform::Rect>> window_bounding_shape(const std::string& title);
// The frames on screen of every viewable (mapped, and all its parents mapped) window titled `title`.
std::vector<platform::Rect> viewable_frames(const std::string& title);
// The opacity (0 to 1) that the viewable window titled `title` of `width` × `height` asks the compositor for
// (_NET_WM_WINDOW_OPACITY; 1 when it sets none), nothing when no such window shows.
std::optional<double> window_opacity(const std::string& title, int width, int height);
// Asks the viewable window titled `title` of `width` × `height` to close, as a window manager's close button
// does (WM_DELETE_WINDOW); false when there is none.
bool request_close(const std::string& title, int width, int height);
// The icons that the window titled `title` gives the window manager (_NET_WM_ICON, straight RGBA), in the
// order listed; empty when it has none or there is no such window.
std::vector<platform::RgbaImage> window_icons(const std::string& title);

// The capture of `screen` once the window titled `title` shows and `painted` (given that capture and the
// window's frame on it) says its page painted; `frame` is the window's frame then. `shown` is false when
// that did not come within `limit`; `shot` is the last capture either way.
struct WindowShot {
  bool shown = false;
  std::optional<platform::Rect> frame;
  std::optional<platform::RgbaImage> shot;
};
WindowShot painted_window(const std::string& title, platform::Rect screen,
                          const std::function<bool(const platform::RgbaImage&, platform::Rect)>& painted,
                          std::chrono::milliseconds limit);

// The overlay's review board as the screen shows it in `frame`, once it shows where the page lays it out:
// the pill's ring in `edge` (each channel within 48) at the middle of its top, low on its left side and all
// along its bottom between the corners, more than two colours inside `field` (its text), the same picture in
// two captures running (what the compositor shows trails the page by a few frames). `pill` and `field` are
// the page's boxes ({x, y, w, h} in the window). `shown` is false when it did not within 10 s; `shot` is the
// last capture either way.
struct BoardShot {
  bool shown = false;
  std::optional<platform::RgbaImage> shot;
};
BoardShot board_on_screen(platform::Rect frame, const vq::json::Value& pill, const vq::json::Value& field,
                          std::uint32_t edge);

// A window of one colour (0xRRGGBB) laid over the frame of the viewable window titled `title` of `width` ×
// `height` and stacked just under it, so that what that window leaves undrawn shows this colour; it lives as
// long as the object. An override-redirect window: no window manager moves, frames or raises it. `ok` is
// false when there was no such window to lie under.
class Backdrop {
 public:
  Backdrop(const std::string& title, int width, int height, std::uint32_t rgb);
  ~Backdrop();
  Backdrop(const Backdrop&) = delete;
  Backdrop& operator=(const Backdrop&) = delete;
  bool ok() const { return window_ != 0; }
  // Stacks it under the window again (which a show of the window leaves in place, but a window manager
  // that restacks may not).
  bool restack();

 private:
  std::string title_;
  int width_ = 0;
  int height_ = 0;
  void* display_ = nullptr;   // Display*
  unsigned long window_ = 0;  // Window
};

// What a capture of a window shows around its rounded box `pill` ({x, y, w, h} in the window, corner radius
// `radius`): `stray` counts the pixels farther than 1.5 px outside it and outside every box of `beside` (by
// as much) that are not `ground` (the first of them described in `first`); of the pixels 4 px or more inside
// it, `covered` is the share that is not `ground` and `drawn` the share that is neither `ground` nor black
// (what a window shows where nothing was drawn).
struct Coverage {
  int stray = 0;
  std::string first;
  double covered = 0;
  double drawn = 0;
};
Coverage cover(const platform::RgbaImage& shot, const vq::json::Value& pill, double radius,
               const std::vector<vq::json::Value>& beside, std::uint32_t ground);

}  // namespace testing_support
