#include "application/shell/app_icon.hpp"

#include <algorithm>
#include <cmath>

namespace shell {
namespace {

// Signed distance to a rounded rectangle centred at (cx, cy) with half sizes (hx, hy) and corner radius r.
float rounded_rect(float x, float y, float cx, float cy, float hx, float hy, float r) {
  const float qx = std::fabs(x - cx) - hx + r, qy = std::fabs(y - cy) - hy + r;
  const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(qx, qy), 0.0f) - r;
}

float disc(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) - r; }

// Signed distance (negative inside) to the triangle a, b, c, good enough for its edges' coverage.
float triangle(float x, float y, float ax, float ay, float bx, float by, float cx, float cy) {
  auto edge = [&](float px, float py, float qx, float qy) {
    const float ex = qx - px, ey = qy - py, len = std::hypot(ex, ey);
    return ((x - px) * ey - (y - py) * ex) / len;
  };
  const float e1 = edge(ax, ay, bx, by), e2 = edge(bx, by, cx, cy), e3 = edge(cx, cy, ax, ay);
  // The triangle's orientation decides the sign of its inside.
  const float s = ((bx - ax) * (cy - ay) - (by - ay) * (cx - ax)) > 0 ? 1.0f : -1.0f;
  return std::max({s * e1, s * e2, s * e3});
}

// Coverage of a pixel by the inside of a distance field (one pixel of smoothing).
float cover(float d) { return std::clamp(0.5f - d, 0.0f, 1.0f); }

}  // namespace

platform::AppIconImage application_icon(int size) {
  size = std::max(size, 16);
  platform::AppIconImage image;
  image.width = image.height = size;
  image.rgba.assign(static_cast<size_t>(size) * static_cast<size_t>(size) * 4, 0);
  const float u = static_cast<float>(size) / 64.0f;  // drawn on a 64-unit grid
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      const float x = (static_cast<float>(px) + 0.5f) / u, y = (static_cast<float>(py) + 0.5f) / u;
      const float px_unit = 1.0f / u;  // one pixel in grid units
      const float tile = cover(rounded_rect(x, y, 32, 32, 30, 30, 13) / px_unit);
      // The bubble and its tail, white.
      const float bubble =
          std::min(rounded_rect(x, y, 32, 29, 19, 14, 9), triangle(x, y, 20, 38, 17, 53, 32, 41));
      float white = cover(bubble / px_unit);
      // Three dots cut out of the bubble, in the tile's colour.
      for (float cx : {23.0f, 32.0f, 41.0f}) white *= 1.0f - cover(disc(x, y, cx, 29, 3.2f) / px_unit);
      // The tile: a vertical blend from a light to a deep blue.
      const float t = std::clamp(y / 64.0f, 0.0f, 1.0f);
      const float r = 70 + (30 - 70) * t, g = 130 + (80 - 130) * t, b = 240 + (200 - 240) * t;
      std::uint8_t* p =
          &image.rgba[(static_cast<size_t>(py) * static_cast<size_t>(size) + static_cast<size_t>(px)) * 4];
      p[0] = static_cast<std::uint8_t>(std::lround(r + (255 - r) * white));
      p[1] = static_cast<std::uint8_t>(std::lround(g + (255 - g) * white));
      p[2] = static_cast<std::uint8_t>(std::lround(b + (255 - b) * white));
      p[3] = static_cast<std::uint8_t>(std::lround(tile * 255.0f));
    }
  }
  return image;
}

}  // namespace shell
