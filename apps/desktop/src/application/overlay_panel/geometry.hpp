// The overlay's pure geometry, in the desktop's top-left coordinates (y grows downward): which screen holds
// the pointer, where the pill goes on it, and which points of the pill take the pointer.
//
// - `screen_under_cursor`: the first screen whose frame holds the pointer (left and top edges in, right and
//   bottom edges out); a pointer outside every frame, or none known, takes the primary (first) screen.
// - `anchor_on_visible`: a frame of the given size, horizontally centred on the screen's visible area (the
//   halves cut toward zero) with its bottom edge on the area's bottom edge. Nothing else is added.
// - `anchor_pixels`: the fallback without a native panel, on the whole monitor in physical pixels:
//   x = mx + (mw - trunc(w * s)) / 2 and y = my + mh - trunc(h * s), every cut toward zero.
// - `pointer_over_pill`: whether a point of the window (top-left, points) lies on the reported rounded
//   rectangle: inside its bounds (left and top edges in), not beyond the arc of a corner whose radius is
//   clamped to 0 … half the width and half the height. No rectangle, a non-finite number or a size of 0 or
//   less: never.
// - `pill_spans`: the same decision for every whole point, as rows of spans (one rectangle per row, 1 high,
//   top to bottom): the X input shape that lets every other click through.
//
// Thread rules: pure functions, any thread.
#pragma once

#include <optional>
#include <vector>

#include "persist/settings/shortcuts.hpp"
#include "platform/desktop_shell.hpp"

namespace overlay_panel {

struct CursorScreen {
  platform::ScreenInfo screen;
  platform::Point pointer;  // where the pointer is (the primary screen's origin when unknown)
};

std::optional<CursorScreen> screen_under_cursor(const std::vector<platform::ScreenInfo>& screens,
                                                std::optional<platform::Point> pointer);

platform::Rect anchor_on_visible(const platform::ScreenInfo& screen, int width, int height);

platform::Point anchor_pixels(const platform::Rect& monitor_pixels, int scale, double width, double height);

bool pointer_over_pill(const std::optional<settings::DockRect>& rect, double x, double y);

std::vector<platform::Rect> pill_spans(const std::optional<settings::DockRect>& rect);

}  // namespace overlay_panel
