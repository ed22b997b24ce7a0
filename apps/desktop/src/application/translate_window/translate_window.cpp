#include "application/translate_window/translate_window.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include "application/app_context/app_context.hpp"
#include "application/bridge/bridge.hpp"
#include "base/logging/dbg_log.hpp"
#include "translation/translate/window_calls.hpp"

namespace translate_window {

std::atomic<bool> CARD_MODE{false};
PreCardFrame PRE_CARD_FRAME;

void PreCardFrame::store(platform::Rect f) {
  std::lock_guard lock(mutex);
  frame = f;
}

std::optional<platform::Rect> PreCardFrame::take() {
  std::lock_guard lock(mutex);
  return std::exchange(frame, std::nullopt);
}

namespace {

using translate::ViewMode;

struct Defaults {
  double width;
  double height;
};
Defaults defaults_of(ViewMode mode) {
  return mode == ViewMode::Caption ? Defaults{1100, 160} : Defaults{560, 400};
}

// A size in points as the desktop takes it: whole points, at least one.
int whole(double points) { return std::max(1, static_cast<int>(std::trunc(points))); }

// A number of a debug line: whole numbers without decimals.
std::string number(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15)
    return std::to_string(static_cast<long long>(v));
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

const translate::ViewGeometry& geometry_of(const translate::TranslateSettings& t, ViewMode mode) {
  return mode == ViewMode::Caption ? t.caption_geometry : t.chat_geometry;
}
translate::ViewGeometry& geometry_of(translate::TranslateSettings& t, ViewMode mode) {
  return mode == ViewMode::Caption ? t.caption_geometry : t.chat_geometry;
}

// The screen whose pixel frame holds `p`, else the first; nothing without screens.
const platform::ScreenInfo* screen_at_pixel(const std::vector<platform::ScreenInfo>& screens,
                                            platform::Point p) {
  if (screens.empty()) return nullptr;
  for (const auto& s : screens)
    if (pixels(s).contains(p)) return &s;
  return &screens.front();
}

int scale_of(const platform::ScreenInfo& s) { return std::max(1, s.scale); }

platform::Point to_points(platform::Point px, int scale) { return {px.x / scale, px.y / scale}; }

std::mutex g_window_mu;
std::shared_ptr<Window>& installed() {
  static auto* w = new std::shared_ptr<Window>;
  return *w;
}

}  // namespace

ContentSize content_size(ViewMode mode, const translate::ViewGeometry& stored) {
  const Defaults d = defaults_of(mode);
  double width = stored.width.value_or(d.width);
  if (!(width >= MIN_WIDTH)) width = MIN_WIDTH;  // NaN too
  double height = d.height;
  if (stored.height && *stored.height > SHORTEST_KEPT_HEIGHT && std::isfinite(*stored.height))
    height = *stored.height;
  // Beyond what a desktop can show, a stored number is no size at all.
  width = std::min(width, 16384.0);
  height = std::min(height, 16384.0);
  return {width, height};
}

platform::Rect pixels(const platform::ScreenInfo& s) {
  const int k = scale_of(s);
  return {s.frame.x * k, s.frame.y * k, s.frame.width * k, s.frame.height * k};
}

platform::Point default_position(ViewMode mode, const platform::Rect& screen, int scale, int width_px,
                                 int height_px, bool scaled_margins) {
  const int side = scaled_margins ? static_cast<int>(std::trunc(40.0 * scale)) : 40;
  const int bottom = scaled_margins
                         ? static_cast<int>(std::trunc((mode == ViewMode::Caption ? 80.0 : 40.0) * scale))
                         : (mode == ViewMode::Caption ? 80 : 40);
  if (mode == ViewMode::Caption)
    return {screen.x + (screen.width - width_px) / 2, screen.y + screen.height - height_px - bottom};
  return {screen.x + screen.width - width_px - side, screen.y + screen.height - height_px - bottom};
}

std::optional<platform::Point> follow_pointer(const platform::Rect& w,
                                              const std::vector<platform::ScreenInfo>& screens,
                                              std::optional<platform::Point> pointer) {
  if (screens.empty()) return std::nullopt;
  const platform::ScreenInfo* target = &screens.front();
  if (pointer) {
    for (const auto& s : screens) {
      if (pixels(s).contains(*pointer)) {
        target = &s;
        break;
      }
    }
  }
  const platform::Rect area = pixels(*target);
  if (area.contains({w.x + w.width / 2, w.y + w.height / 2})) return std::nullopt;
  const int margin = static_cast<int>(std::trunc(40.0 * scale_of(*target)));
  return platform::Point{area.x + area.width - w.width - margin, area.y + area.height - w.height - margin};
}

platform::Rect card_frame(const platform::Rect& f) {
  return {f.x + (f.width - CARD_WIDTH) / 2, f.y, CARD_WIDTH, CARD_HEIGHT};
}

Window::Window(Deps deps) : deps_(std::move(deps)) {}

void Window::dbg(std::string_view line) const {
  if (deps_.dbg) deps_.dbg(line);
}

bool Window::exists() const { return deps_.desktop->window(LABEL).has_value(); }

std::optional<int> Window::window_scale(const platform::Rect& f) const {
  const auto screens = deps_.desktop->screens();
  if (screens.empty()) return std::nullopt;
  const platform::Point centre{f.x + f.width / 2, f.y + f.height / 2};
  for (const auto& s : screens)
    if (s.frame.contains(centre)) return scale_of(s);
  return scale_of(screens.front());
}

void Window::post_show() {
  deps_.queue->post([self = shared_from_this()] { self->show_step(); });
}

void Window::post_hide() {
  deps_.queue->post([self = shared_from_this()] {
    if (self->exists()) (void)self->deps_.desktop->hide(LABEL);
  });
}

void Window::post_close() {
  deps_.queue->post([self = shared_from_this()] {
    if (self->exists()) (void)self->deps_.desktop->close(LABEL);
  });
}

void Window::post_shrink_for_card() {
  deps_.queue->post([self = shared_from_this()] { self->shrink_step(); });
  // The check follows the animation whether or not the shrink found a window.
  deps_.queue->post_after(CARD_CHECK, [self = shared_from_this()] { self->card_check(); });
}

void Window::post_view_mode(ViewMode mode) {
  deps_.queue->post([self = shared_from_this(), mode] { self->view_mode_step(mode); });
}

void Window::show_step() {
  if (exists()) {
    restore_pre_card_frame();
    clamp_to_visible();
    (void)deps_.desktop->order_front(LABEL);
    return;
  }
  create_step();
}

void Window::create_step() {
  struct Read {
    ViewMode mode;
    translate::ViewGeometry geometry;
  };
  // The older keys fill the chat layout's absent fields; the file is written either way.
  const Read r = deps_.settings->change([](settings::UserSettings& s) {
    (void)translate::fill_chat_geometry_from_legacy(s.translate);
    return Read{s.translate.view_mode, geometry_of(s.translate, s.translate.view_mode)};
  });
  auto made = app_context::window_layout(LABEL);
  if (!made) return;
  platform::WindowLayout layout = *made;
  const ContentSize size = content_size(r.mode, r.geometry);
  layout.page = std::string(PAGE);
  layout.title.clear();
  layout.width = whole(size.width);
  layout.height = whole(size.height);
  layout.transparent = true;
  layout.decorated = false;
  layout.keep_above = true;
  layout.resizable = true;
  // Shown below without the focus; a click on it still gives it the focus.
  layout.take_focus = true;
  layout.visible = false;
  const auto screens = deps_.desktop->screens();
  if (r.geometry.x && r.geometry.y) {
    const platform::Point px{*r.geometry.x, *r.geometry.y};
    const auto* s = screen_at_pixel(screens, px);
    layout.position = to_points(px, s ? scale_of(*s) : 1);
  } else if (!screens.empty()) {
    const platform::ScreenInfo& primary = screens.front();
    const int k = scale_of(primary);
    const int w = static_cast<int>(std::trunc(size.width * k));
    const int h = static_cast<int>(std::trunc(size.height * k));
    layout.position = to_points(default_position(r.mode, pixels(primary), k, w, h, true), k);
  }
  if (!deps_.desktop->create_window(layout)) return;  // no window, nothing reported
  // A new window is no card.
  CARD_MODE.store(false);
  (void)PRE_CARD_FRAME.take();
  ++animation_;
  clamp_to_visible();
  (void)deps_.desktop->order_front(LABEL);
}

void Window::view_mode_step(ViewMode mode) {
  const auto w = deps_.desktop->window(LABEL);
  if (!w) return;
  const translate::ViewGeometry g = deps_.settings->read(
      [mode](const settings::UserSettings& s) { return geometry_of(s.translate, mode); });
  const ContentSize size = content_size(mode, g);
  platform::Rect frame{w->frame.x, w->frame.y, whole(size.width), whole(size.height)};
  const auto screens = deps_.desktop->screens();
  if (g.x && g.y) {
    const platform::Point px{*g.x, *g.y};
    const auto* s = screen_at_pixel(screens, px);
    const platform::Point at = to_points(px, s ? scale_of(*s) : 1);
    frame.x = at.x;
    frame.y = at.y;
  } else if (!screens.empty()) {
    const platform::ScreenInfo& primary = screens.front();
    const int k = scale_of(primary);
    const platform::Point at =
        to_points(default_position(mode, pixels(primary), k, static_cast<int>(std::trunc(size.width * k)),
                                   static_cast<int>(std::trunc(size.height * k)), false),
                  k);
    frame.x = at.x;
    frame.y = at.y;
  }
  (void)deps_.desktop->set_frame(LABEL, frame);
  clamp_to_visible();
}

void Window::clamp_to_visible() {
  const auto w = deps_.desktop->window(LABEL);
  if (!w) {
    dbg("CLAMP: no pos/size");
    return;
  }
  const int k = window_scale(w->frame).value_or(1);
  const platform::Rect px{w->frame.x * k, w->frame.y * k, w->frame.width * k, w->frame.height * k};
  dbg("CLAMP: pos=" + std::to_string(px.x) + "," + std::to_string(px.y) +
      " size=" + std::to_string(px.width) + "x" + std::to_string(px.height));
  const auto screens = deps_.desktop->screens();
  if (screens.empty()) return;
  std::optional<platform::Point> pointer_px;
  if (const auto p = deps_.desktop->pointer()) {
    int pk = scale_of(screens.front());
    for (const auto& s : screens) {
      if (s.frame.contains(*p)) {
        pk = scale_of(s);
        break;
      }
    }
    pointer_px = platform::Point{p->x * pk, p->y * pk};
  }
  const auto to = follow_pointer(px, screens, pointer_px);
  if (!to) return;
  dbg("WINDOW on another display — following the cursor's screen");
  const auto* target = screen_at_pixel(screens, *to);
  const platform::Point at = to_points(*to, target ? scale_of(*target) : 1);
  (void)deps_.desktop->set_frame(LABEL, {at.x, at.y, w->frame.width, w->frame.height});
}

void Window::restore_pre_card_frame() {
  CARD_MODE.store(false);
  ++animation_;  // a card animation still running stops here
  if (const auto frame = PRE_CARD_FRAME.take()) (void)deps_.desktop->set_frame(LABEL, *frame);
}

void Window::shrink_step() {
  const auto w = deps_.desktop->window(LABEL);
  if (!w) return;
  CARD_MODE.store(true);
  const platform::Rect from = w->frame;
  dbg("CARD shrink from " + std::to_string(from.width) + "x" + std::to_string(from.height));
  PRE_CARD_FRAME.store(from);
  const uint64_t generation = ++animation_;
  animate_frame(generation, from, card_frame(from), 1);
}

void Window::animate_frame(uint64_t generation, platform::Rect from, platform::Rect to, int frame) {
  deps_.queue->post_after(ANIMATION_FRAME, [self = shared_from_this(), generation, from, to, frame] {
    if (generation != self->animation_ || !self->exists()) return;
    const double t = static_cast<double>(frame) / CARD_FRAMES;
    const auto step = [t](int a, int b) { return a + static_cast<int>(std::lround((b - a) * t)); };
    const platform::Rect now{step(from.x, to.x), step(from.y, to.y), step(from.width, to.width),
                             step(from.height, to.height)};
    (void)self->deps_.desktop->set_frame(LABEL, now);
    if (frame < CARD_FRAMES) self->animate_frame(generation, from, to, frame + 1);
  });
}

void Window::card_check() {
  const auto w = deps_.desktop->window(LABEL);
  if (!w) return;
  // Pixels over the scale: the points. Without a scale the pixel size is unknown too; the window's own size
  // over 2 stands in for it.
  const auto k = window_scale(w->frame);
  const double width = k ? w->frame.width : w->frame.width / 2.0;
  const double height = k ? w->frame.height : w->frame.height / 2.0;
  dbg("CARD post-anim size " + number(width) + "x" + number(height));
  if (std::fabs(width - CARD_WIDTH) > CARD_TOLERANCE || std::fabs(height - CARD_HEIGHT) > CARD_TOLERANCE) {
    dbg("CARD animate missed — hard resize fallback");
    (void)deps_.desktop->set_frame(LABEL, {w->frame.x, w->frame.y, CARD_WIDTH, CARD_HEIGHT});
  }
}

void Window::on_window_event(const platform::WindowEvent& e) {
  if (e.label != LABEL) return;
  switch (e.kind) {
    case platform::WindowEventKind::Moved:
    case platform::WindowEventKind::Resized:
      if (!CARD_MODE.load()) persist_geometry();
      return;
    case platform::WindowEventKind::CloseRequested:
      post_close();
      return;
    default:
      return;
  }
}

void Window::persist_geometry() {
  const auto w = deps_.desktop->window(LABEL);
  if (!w) return;
  const int k = window_scale(w->frame).value_or(1);
  const platform::Rect f = w->frame;
  deps_.settings->change([&](settings::UserSettings& s) {
    translate::ViewGeometry& g = geometry_of(s.translate, s.translate.view_mode);
    g.x = f.x * k;
    g.y = f.y * k;
    // The content size in pixels over the scale: the window's points.
    g.width = static_cast<double>(f.width);
    g.height = static_cast<double>(f.height);
  });
}

void install(std::shared_ptr<Window> window) {
  std::lock_guard lock(g_window_mu);
  installed() = std::move(window);
}

std::shared_ptr<Window> current() {
  std::lock_guard lock(g_window_mu);
  return installed();
}

void reset() { install(nullptr); }

void show_translate_window(const app::AppHandle* app) {
  if (auto w = current(); w && app) w->post_show();
}
void hide_translate_window(const app::AppHandle* app) {
  if (auto w = current(); w && app) w->post_hide();
}
void close_translate_window(const app::AppHandle* app) {
  if (auto w = current(); w && app) w->post_close();
}
void shrink_translate_window_for_card(const app::AppHandle* app) {
  if (auto w = current(); w && app) w->post_shrink_for_card();
}
void apply_view_mode_to_window(const app::AppHandle* app, ViewMode mode) {
  if (auto w = current(); w && app) w->post_view_mode(mode);
}

void install_process_window(platform::DesktopShell& desktop, runtime::SerialQueue& queue,
                            const app::AppHandle* app) {
  Deps deps;
  deps.desktop = &desktop;
  deps.queue = &queue;
  deps.app = app;
  deps.dbg = [](std::string_view line) { logging::dbg_log(line); };
  install(std::make_shared<Window>(std::move(deps)));
  static std::once_flag listening;
  std::call_once(listening, [] {
    bridge::add_window_listener([](const platform::WindowEvent& e) {
      if (auto w = current()) w->on_window_event(e);
    });
  });
  translate::install_window_calls({.show = show_translate_window,
                                   .close = close_translate_window,
                                   .shrink_for_card = shrink_translate_window_for_card,
                                   .hide = hide_translate_window,
                                   .apply_view_mode = apply_view_mode_to_window});
}

}  // namespace translate_window
