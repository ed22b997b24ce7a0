#include "application/overlay_panel/geometry.hpp"

#include <algorithm>
#include <cmath>

namespace overlay_panel {

std::optional<CursorScreen> screen_under_cursor(const std::vector<platform::ScreenInfo>& screens,
                                                std::optional<platform::Point> pointer) {
  if (screens.empty()) return std::nullopt;
  if (pointer) {
    for (const platform::ScreenInfo& s : screens)
      if (s.frame.contains(*pointer)) return CursorScreen{s, *pointer};
  }
  const platform::ScreenInfo& primary = screens.front();
  return CursorScreen{primary, pointer.value_or(platform::Point{primary.frame.x, primary.frame.y})};
}

platform::Rect anchor_on_visible(const platform::ScreenInfo& screen, int width, int height) {
  const platform::Rect& v = screen.visible;
  return platform::Rect{v.x + (v.width - width) / 2, v.y + v.height - height, width, height};
}

platform::Point anchor_pixels(const platform::Rect& monitor, int scale, double width, double height) {
  const auto w = static_cast<long long>(std::trunc(width * scale));
  const auto h = static_cast<long long>(std::trunc(height * scale));
  return platform::Point{static_cast<int>(monitor.x + (monitor.width - w) / 2),
                         static_cast<int>(monitor.y + monitor.height - h)};
}

namespace {

bool usable(const settings::DockRect& r) {
  for (double v : {r.x, r.y, r.width, r.height, r.radius})
    if (!std::isfinite(v)) return false;
  return r.width > 0 && r.height > 0;
}

double radius_of(const settings::DockRect& r) {
  return std::min({std::max(r.radius, 0.0), r.width * 0.5, r.height * 0.5});
}

bool inside(const settings::DockRect& r, double rad, double x, double y) {
  if (x < r.x || y < r.y || x >= r.x + r.width || y >= r.y + r.height) return false;
  const double cx = std::clamp(x, r.x + rad, r.x + r.width - rad);
  const double cy = std::clamp(y, r.y + rad, r.y + r.height - rad);
  const double dx = x - cx;
  const double dy = y - cy;
  return dx * dx + dy * dy <= rad * rad;
}

}  // namespace

bool pointer_over_pill(const std::optional<settings::DockRect>& rect, double x, double y) {
  if (!rect || !usable(*rect) || !std::isfinite(x) || !std::isfinite(y)) return false;
  return inside(*rect, radius_of(*rect), x, y);
}

std::vector<platform::Rect> pill_spans(const std::optional<settings::DockRect>& rect) {
  std::vector<platform::Rect> out;
  if (!rect || !usable(*rect)) return out;
  const settings::DockRect& r = *rect;
  // Window points are whole numbers on X; a rectangle reaching beyond the largest window clips there.
  constexpr double LIMIT = 1 << 16;
  const double rad = radius_of(r);
  const int top = static_cast<int>(std::ceil(std::clamp(r.y, -LIMIT, LIMIT)));
  const int bottom = static_cast<int>(std::ceil(std::clamp(r.y + r.height, -LIMIT, LIMIT)));  // exclusive
  for (int y = top; y < bottom; ++y) {
    // The row's span by the arc, then set exact against the decision itself (rounding at the ends).
    const double cy = std::clamp<double>(y, r.y + rad, r.y + r.height - rad);
    const double dy = y - cy;
    if (dy * dy > rad * rad) continue;
    const double half = std::sqrt(rad * rad - dy * dy);
    double lo_edge = std::clamp(std::max(r.x, r.x + rad - half), -LIMIT, LIMIT);
    double hi_edge = std::clamp(std::min(r.x + r.width, r.x + r.width - rad + half), -LIMIT, LIMIT);
    int lo = static_cast<int>(std::ceil(lo_edge));
    int hi = static_cast<int>(std::floor(hi_edge));  // inclusive, corrected below
    while (lo > -LIMIT && inside(r, rad, lo - 1, y)) --lo;
    while (lo <= hi && !inside(r, rad, lo, y)) ++lo;
    while (hi < LIMIT && inside(r, rad, hi + 1, y)) ++hi;
    while (hi >= lo && !inside(r, rad, hi, y)) --hi;
    if (lo <= hi) out.push_back(platform::Rect{lo, y, hi - lo + 1, 1});
  }
  return out;
}

}  // namespace overlay_panel
