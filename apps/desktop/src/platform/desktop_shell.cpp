#include "platform/desktop_shell.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace platform {

vq::Result<void> check_window_layout(const WindowLayout& layout) {
  const auto& label = layout.label;
  if (label.empty() || label.size() > 32 ||
      !std::all_of(label.begin(), label.end(), [](unsigned char c) { return std::isalnum(c) || c == '-'; }))
    return vq::fail("invalid window label `" + label + "`");
  if (layout.width < 1 || layout.height < 1 || layout.width > 16384 || layout.height > 16384)
    return vq::fail("window `" + label + "`: size out of range");
  if (layout.corner_radius < 0 || layout.corner_radius > 64)
    return vq::fail("window `" + label + "`: corner radius out of range");
  const std::string_view path = std::string_view(layout.page).substr(0, layout.page.find('#'));
  if (path.empty() || path.front() == '/' || path.find(':') != std::string_view::npos ||
      path.find("//") != std::string_view::npos || path.find("..") != std::string_view::npos ||
      path.find('?') != std::string_view::npos || path.find('\\') != std::string_view::npos)
    return vq::fail("window `" + label + "`: the page `" + layout.page + "` is not a path on our origin");
  return {};
}

vq::Result<void> check_input_shape(const std::optional<std::vector<Rect>>& shape) {
  if (!shape) return {};
  for (const Rect& r : *shape) {
    if (r.width < 0 || r.height < 0) return vq::fail("input shape: a rectangle of negative size");
  }
  return {};
}

double clamp_opacity(double opacity) {
  if (!(opacity >= 0.0)) return 0.0;  // NaN too
  return std::min(opacity, 1.0);
}

bool on_app_origin(std::string_view url) {
  const std::string prefix = std::string(APP_ORIGIN) + "/";
  return url.size() >= prefix.size() && url.substr(0, prefix.size()) == prefix;
}

std::vector<Rect> rounded_shape(int width, int height, int radius) {
  radius = std::clamp(radius, 0, std::min(width, height) / 2);
  if (radius == 0) return {Rect{0, 0, width, height}};
  std::vector<Rect> top;
  for (int y = 0; y < radius; ++y) {
    const double dy = radius - (y + 0.5);  // from the corner circle's centre to the row's middle
    const int inset = static_cast<int>(std::lround(radius - std::sqrt(radius * radius - dy * dy)));
    top.push_back(Rect{inset, y, width - 2 * inset, 1});
  }
  std::vector<Rect> out = top;
  if (height > 2 * radius) out.push_back(Rect{0, radius, width, height - 2 * radius});
  for (auto it = top.rbegin(); it != top.rend(); ++it)
    out.push_back(Rect{it->x, height - 1 - it->y, it->width, 1});
  return out;
}

std::string page_url(std::string_view page) { return std::string(APP_ORIGIN) + "/" + std::string(page); }

}  // namespace platform
