#include "x_capture.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>

#include "mpris_player.hpp"  // eventually
#include "voxquill/c_owner.hpp"
#include "x_windows.hpp"

namespace testing_support {
namespace {

int close_display(Display* d) { return XCloseDisplay(d); }
using DisplayPtr = vq::COwner<Display, close_display>;
int destroy_image(XImage* i) { return XDestroyImage(i); }
using ImagePtr = vq::COwner<XImage, destroy_image>;

// The viewable windows named `title`, with their frames on the root window.
std::vector<std::pair<Window, platform::Rect>> viewable_titled(Display* d, const std::string& title) {
  std::vector<std::pair<Window, platform::Rect>> out;
  find_window(d, DefaultRootWindow(d), [&](Window w) {
    if (window_name(d, w) == title)
      if (auto frame = viewable_frame(d, w)) out.emplace_back(w, *frame);
    return false;
  });
  return out;
}

// The viewable window titled `title` whose size is `width` × `height` (of windows sharing a title), 0 when
// none shows.
Window viewable_sized(Display* d, const std::string& title, int width, int height) {
  for (const auto& [w, frame] : viewable_titled(d, title))
    if (frame.width == width && frame.height == height) return w;
  return 0;
}

}  // namespace

std::optional<platform::RgbaImage> capture_screen(platform::Rect area) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d || area.width <= 0 || area.height <= 0) return std::nullopt;
  ImagePtr img(XGetImage(d.get(), DefaultRootWindow(d.get()), area.x, area.y,
                         static_cast<unsigned>(area.width), static_cast<unsigned>(area.height), AllPlanes,
                         ZPixmap));
  if (!img) return std::nullopt;
  platform::RgbaImage out{static_cast<uint32_t>(area.width), static_cast<uint32_t>(area.height), {}};
  out.pixels.resize(static_cast<size_t>(area.width) * area.height * 4);
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      const unsigned long p = XGetPixel(img.get(), x, y);
      uint8_t* o = &out.pixels[(static_cast<size_t>(y) * area.width + x) * 4];
      o[0] = static_cast<uint8_t>((p & img->red_mask) >> __builtin_ctzl(img->red_mask));
      o[1] = static_cast<uint8_t>((p & img->green_mask) >> __builtin_ctzl(img->green_mask));
      o[2] = static_cast<uint8_t>((p & img->blue_mask) >> __builtin_ctzl(img->blue_mask));
      o[3] = 255;
    }
  }
  return out;
}

std::uint32_t rgb_at(const platform::RgbaImage& image, int x, int y) {
  if (x < 0 || y < 0 || x >= static_cast<int>(image.width) || y >= static_cast<int>(image.height)) return 0;
  const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * 4];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

std::optional<platform::Rect> window_frame(const std::string& title) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return std::nullopt;
  const TolerantErrors tolerant(d.get());
  const Window root = DefaultRootWindow(d.get());
  const Window w = find_titled(d.get(), root, title);
  if (!w) return std::nullopt;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d.get(), w, &a)) return std::nullopt;
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(d.get(), w, root, 0, 0, &x, &y, &child);
  return platform::Rect{x, y, a.width, a.height};
}

bool compositor_running() {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d.get()));
  const Atom a = XInternAtom(d.get(), name.c_str(), False);
  return XGetSelectionOwner(d.get(), a) != None;
}

namespace {
std::vector<platform::Rect> shape_of(Display* d, Window w, int kind) {
  int n = 0;
  int order = 0;
  XRectangle* rects = XShapeGetRectangles(d, w, kind, &n, &order);
  std::vector<platform::Rect> out;
  for (int i = 0; i < n; ++i)
    out.push_back(platform::Rect{rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects) XFree(rects);
  return out;
}
}  // namespace

std::optional<std::vector<platform::Rect>> window_input_shape(const std::string& title) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return std::nullopt;
  const TolerantErrors tolerant(d.get());
  const Window w = find_titled(d.get(), DefaultRootWindow(d.get()), title);
  if (!w) return std::nullopt;
  return shape_of(d.get(), w, ShapeInput);
}

std::optional<std::vector<platform::Rect>> window_input_shape(const std::string& title, int width,
                                                              int height) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return std::nullopt;
  const TolerantErrors tolerant(d.get());
  const Window w = viewable_sized(d.get(), title, width, height);
  if (!w) return std::nullopt;
  return shape_of(d.get(), w, ShapeInput);
}

std::optional<std::vector<platform::Rect>> window_bounding_shape(const std::string& title) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return std::nullopt;
  const TolerantErrors tolerant(d.get());
  const Window w = find_titled(d.get(), DefaultRootWindow(d.get()), title);
  if (!w) return std::nullopt;
  return shape_of(d.get(), w, ShapeBounding);
}

std::vector<platform::Rect> viewable_frames(const std::string& title) {
  std::vector<platform::Rect> out;
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return out;
  const TolerantErrors tolerant(d.get());
  for (const auto& [w, frame] : viewable_titled(d.get(), title)) out.push_back(frame);
  return out;
}

std::optional<double> window_opacity(const std::string& title, int width, int height) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return std::nullopt;
  const TolerantErrors tolerant(d.get());
  const Window w = viewable_sized(d.get(), title, width, height);
  if (!w) return std::nullopt;
  Atom type = 0;
  int format = 0;
  unsigned long n = 0;
  unsigned long rest = 0;
  unsigned char* data = nullptr;
  const Atom opacity = XInternAtom(d.get(), "_NET_WM_WINDOW_OPACITY", False);
  double out = 1.0;
  if (XGetWindowProperty(d.get(), w, opacity, 0, 1, False, XA_CARDINAL, &type, &format, &n, &rest, &data) ==
          Success &&
      data) {
    // Format 32 comes back as longs; the opacity is the low 32 bits, 0xffffffff for opaque.
    if (type == XA_CARDINAL && format == 32 && n == 1)
      out = static_cast<double>(*reinterpret_cast<unsigned long*>(data) & 0xffffffffUL) / 0xffffffffUL;
    XFree(data);
  }
  return out;
}

bool request_close(const std::string& title, int width, int height) {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return false;
  const TolerantErrors tolerant(d.get());
  const Window w = viewable_sized(d.get(), title, width, height);
  if (!w) return false;
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(d.get(), w, False, NoEventMask, &ev);
  XFlush(d.get());
  return true;
}

std::vector<platform::RgbaImage> window_icons(const std::string& title) {
  std::vector<platform::RgbaImage> icons;
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) return icons;
  const TolerantErrors tolerant(d.get());
  const Window w = find_titled(d.get(), DefaultRootWindow(d.get()), title);
  if (!w) return icons;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d.get(), w, XInternAtom(d.get(), "_NET_WM_ICON", False), 0, 1 << 24, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) != Success ||
      !data)
    return icons;
  // Format 32 arrives as longs: width, height, then that many ARGB pixels, per icon.
  const auto* v = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long at = 0; at + 2 <= count;) {
    platform::RgbaImage icon;
    icon.width = static_cast<uint32_t>(v[at]);
    icon.height = static_cast<uint32_t>(v[at + 1]);
    at += 2;
    const unsigned long n = static_cast<unsigned long>(icon.width) * icon.height;
    if (at + n > count) break;
    icon.pixels.resize(n * 4);
    for (unsigned long i = 0; i < n; ++i) {
      const unsigned long argb = v[at + i];
      icon.pixels[i * 4 + 0] = static_cast<uint8_t>(argb >> 16);
      icon.pixels[i * 4 + 1] = static_cast<uint8_t>(argb >> 8);
      icon.pixels[i * 4 + 2] = static_cast<uint8_t>(argb);
      icon.pixels[i * 4 + 3] = static_cast<uint8_t>(argb >> 24);
    }
    at += n;
    icons.push_back(std::move(icon));
  }
  XFree(data);
  return icons;
}

std::optional<platform::RgbaImage> painted_over_the_ground(platform::Rect frame) {
  const auto corner = capture_screen(platform::Rect{1270, 790, 10, 10});
  if (!corner) return std::nullopt;
  const std::uint32_t a = rgb_at(*corner, 8, 8), b = rgb_at(*corner, 9, 8);
  std::optional<platform::RgbaImage> shot;
  const bool covered = eventually(
      [&] {
        shot = capture_screen(frame);
        if (!shot) return false;
        int ground = 0;
        for (int y = 0; y < frame.height; ++y)
          for (int x = 0; x < frame.width; ++x) {
            const std::uint32_t p = rgb_at(*shot, x, y);
            ground += p == a || p == b ? 1 : 0;
          }
        return ground * 10 < frame.width * frame.height;
      },
      std::chrono::seconds(10));  // a busy machine paints a fresh window late
  return covered ? shot : std::nullopt;
}

WindowShot painted_window(const std::string& title, platform::Rect screen,
                          const std::function<bool(const platform::RgbaImage&, platform::Rect)>& painted,
                          std::chrono::milliseconds limit) {
  WindowShot out;
  out.shown = eventually(
      [&] {
        out.frame = window_frame(title);
        if (!out.frame) return false;
        out.shot = capture_screen(screen);
        return out.shot && painted(*out.shot, *out.frame);
      },
      limit);
  return out;
}

BoardShot board_on_screen(platform::Rect frame, const vq::json::Value& pill, const vq::json::Value& field,
                          std::uint32_t edge) {
  const auto near = [](std::uint32_t a, std::uint32_t b) {
    for (int shift : {0, 8, 16})
      if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 48)
        return false;
    return true;
  };
  const auto at = [](const vq::json::Value& box, const char* key) { return box[key].get<double>(); };
  const auto shows_the_board = [&](const platform::RgbaImage& img) {
    const int cx = static_cast<int>(at(pill, "x") + at(pill, "w") / 2);
    const int top = static_cast<int>(std::ceil(at(pill, "y")));
    const int left = static_cast<int>(std::ceil(at(pill, "x")));
    const int low = static_cast<int>(at(pill, "y") + at(pill, "h")) - 30;
    if (!near(rgb_at(img, cx, top), edge) || !near(rgb_at(img, left, low), edge)) return false;
    // The bottom edge, whole between the corners (the progress line runs inside it).
    const int bottom = static_cast<int>(std::floor(at(pill, "y") + at(pill, "h"))) - 1;
    for (int x = left + 30; x < static_cast<int>(at(pill, "x") + at(pill, "w")) - 30; x += 10)
      if (!near(rgb_at(img, x, bottom), edge)) return false;
    std::set<std::uint32_t> colours;
    for (int y = static_cast<int>(at(field, "y")) + 4;
         y < static_cast<int>(at(field, "y") + at(field, "h")) - 4; ++y)
      for (int x = static_cast<int>(at(field, "x")) + 4;
           x < static_cast<int>(at(field, "x") + at(field, "w")) - 4; ++x)
        colours.insert(rgb_at(img, x, y));
    return colours.size() > 2;
  };
  BoardShot out;
  std::optional<platform::RgbaImage> before;
  out.shown = eventually(
      [&] {
        before = std::move(out.shot);
        out.shot = capture_screen(frame);
        return out.shot && before && shows_the_board(*out.shot) && out.shot->pixels == before->pixels;
      },
      std::chrono::seconds(10));
  return out;
}

Backdrop::Backdrop(const std::string& title, int width, int height, std::uint32_t rgb)
    : title_(title), width_(width), height_(height) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return;
  display_ = d;
  const TolerantErrors tolerant(d);
  const Window w = viewable_sized(d, title, width, height);
  const auto frame = w ? viewable_frame(d, w) : std::nullopt;
  if (!frame) return;
  XSetWindowAttributes a{};
  a.override_redirect = True;
  a.background_pixel = rgb;  // the 24-bit TrueColor screen's pixel is the colour itself
  window_ = XCreateWindow(d, DefaultRootWindow(d), frame->x, frame->y, static_cast<unsigned>(frame->width),
                          static_cast<unsigned>(frame->height), 0, CopyFromParent, InputOutput,
                          CopyFromParent, CWOverrideRedirect | CWBackPixel, &a);
  XMapWindow(d, window_);
  if (!restack()) {
    XDestroyWindow(d, window_);
    window_ = 0;
  }
  XSync(d, False);
}

Backdrop::~Backdrop() {
  auto* d = static_cast<Display*>(display_);
  if (!d) return;
  if (window_) XDestroyWindow(d, window_);
  XCloseDisplay(d);
}

bool Backdrop::restack() {
  auto* d = static_cast<Display*>(display_);
  if (!d || !window_) return false;
  const TolerantErrors tolerant(d);
  const Window top = top_level(d, viewable_sized(d, title_, width_, height_));
  if (!top) return false;
  XWindowChanges c{};
  c.sibling = top;
  c.stack_mode = Below;
  XConfigureWindow(d, window_, CWSibling | CWStackMode, &c);
  XSync(d, False);
  return true;
}

Coverage cover(const platform::RgbaImage& shot, const vq::json::Value& pill, double radius,
               const std::vector<vq::json::Value>& beside, std::uint32_t ground) {
  const auto at = [](const vq::json::Value& box, const char* key) { return box[key].get<double>(); };
  const double px = at(pill, "x"), py = at(pill, "y"), pw = at(pill, "w"), ph = at(pill, "h");
  const double r = std::clamp(radius, 0.0, std::min(pw, ph) / 2);
  // How far a point lies outside the rounded box (negative: inside, by that much).
  const auto outside = [&](double x, double y) {
    const double cx = std::clamp(x, px + r, px + pw - r), cy = std::clamp(y, py + r, py + ph - r);
    const double dx = x - cx, dy = y - cy;
    if (dx != 0 || dy != 0) return std::hypot(dx, dy) - r;
    return -std::min({x - px, px + pw - x, y - py, py + ph - y});
  };
  const auto in_beside = [&](double x, double y) {
    for (const auto& b : beside)
      if (x > at(b, "x") - 1.5 && x < at(b, "x") + at(b, "w") + 1.5 && y > at(b, "y") - 1.5 &&
          y < at(b, "y") + at(b, "h") + 1.5)
        return true;
    return false;
  };
  Coverage out;
  int inner = 0, inner_covered = 0, inner_drawn = 0;
  for (int y = 0; y < static_cast<int>(shot.height); ++y) {
    for (int x = 0; x < static_cast<int>(shot.width); ++x) {
      const double d = outside(x + 0.5, y + 0.5);
      const std::uint32_t c = rgb_at(shot, x, y);
      if (d <= -4) {
        ++inner;
        if (c != ground) ++inner_covered;
        if (c != ground && c != 0x000000) ++inner_drawn;
      } else if (d > 1.5 && !in_beside(x + 0.5, y + 0.5) && c != ground) {
        if (out.stray++ == 0) {
          char buf[64];
          std::snprintf(buf, sizeof buf, "(%d,%d) is #%06x", x, y, c);
          out.first = buf;
        }
      }
    }
  }
  out.covered = inner ? static_cast<double>(inner_covered) / inner : 0;
  out.drawn = inner ? static_cast<double>(inner_drawn) / inner : 0;
  return out;
}

}  // namespace testing_support
