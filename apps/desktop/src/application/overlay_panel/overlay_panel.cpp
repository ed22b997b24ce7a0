#include "application/overlay_panel/overlay_panel.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

#include "application/overlay_panel/geometry.hpp"
#include "application/overlay_panel/overlay_panel_testing.hpp"
#include "base/app/events.hpp"

namespace overlay_panel {

namespace {

// A side in whole points, never below 1 (a window has a size).
int side_of(double v) {
  if (!std::isfinite(v) || v < 1) return 1;
  return static_cast<int>(std::trunc(std::min(v, MAX_OVERLAY_SIDE)));
}

std::string hex(unsigned v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

std::string rect_text(const platform::Rect& r) {
  return "(" + std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height) + ")";
}

std::mutex g_mu;
std::shared_ptr<OverlayPanel> g_installed;

}  // namespace

OverlayPanel::OverlayPanel(PanelDeps deps) : deps_(std::move(deps)) {}

template <class F>
void OverlayPanel::post(F f) {
  if (!deps_.queue) return;
  std::weak_ptr<OverlayPanel> weak = weak_from_this();
  deps_.queue->post([weak, f = std::move(f)]() mutable {
    if (auto self = weak.lock()) f(*self);
  });
}

template <class F>
void OverlayPanel::post_after(std::chrono::milliseconds delay, F f) {
  if (!deps_.queue) return;
  std::weak_ptr<OverlayPanel> weak = weak_from_this();
  deps_.queue->post_after(delay, [weak, f = std::move(f)]() mutable {
    if (auto self = weak.lock()) f(*self);
  });
}

void OverlayPanel::dbg(const std::string& line) const {
  if (deps_.dbg) deps_.dbg(line);
}

void OverlayPanel::attach_native() { native_.store(true, std::memory_order_release); }

void OverlayPanel::post_show_step(const app::AppHandle* handle) {
  post([handle](OverlayPanel& self) { self.show_step(handle); });
}

void OverlayPanel::hide(const app::AppHandle*) {
  shown_.store(false, std::memory_order_release);
  if (!native_.load(std::memory_order_acquire)) {
    post([](OverlayPanel& self) { self.move_off_screen(); });
    return;
  }
  // The generation first, then the steps that carry it, all on the one queue: a show requested after this
  // point bumps the generation and so voids both.
  const uint64_t g = overlay::OVERLAY_HIDE_GEN.fetch_add(1, std::memory_order_acq_rel) + 1;
  if (deps_.after_hide_generation) deps_.after_hide_generation();
  post([g](OverlayPanel& self) { self.clear_step(g); });
  post_after(FADE_DELAY, [g](OverlayPanel& self) { self.fade_step(g); });
}

void OverlayPanel::post_position(double width, double height) {
  const int w = side_of(width);
  const int h = side_of(height);
  post([w, h](OverlayPanel& self) { self.position_step(w, h); });
}

void OverlayPanel::report_dock(std::optional<settings::DockRect> rect,
                               std::optional<settings::DockRect> strip) {
  {
    std::lock_guard lock(dock_mu_);
    dock_ = rect;
    strip_ = strip;
  }
  post([](OverlayPanel& self) { self.update_mouse(); });
}

bool OverlayPanel::place(int width, int height) {
  platform::DesktopShell& d = *deps_.desktop;
  const auto under = screen_under_cursor(d.screens(), d.pointer());
  if (!under) return false;
  platform::Rect frame;
  if (native_.load(std::memory_order_acquire)) {
    frame = anchor_on_visible(under->screen, width, height);
  } else {
    // Without the native window: the whole monitor, in physical pixels, then back to the desktop's points.
    const int s = std::max(1, under->screen.scale);
    const platform::Rect& m = under->screen.frame;
    const platform::Point p =
        anchor_pixels(platform::Rect{m.x * s, m.y * s, m.width * s, m.height * s}, s, width, height);
    frame = platform::Rect{p.x / s, p.y / s, width, height};
  }
  if (!d.set_frame(OVERLAY_LABEL, frame)) return false;
  frame_ = frame;
  size_ = std::pair{width, height};
  dbg("OVERLAY-ANCHOR cursor=(" + std::to_string(under->pointer.x) + "," + std::to_string(under->pointer.y) +
      ") screen=" + rect_text(under->screen.visible) + " -> (" + std::to_string(frame.x) + "," +
      std::to_string(frame.y) + ")");
  return true;
}

std::optional<std::pair<int, int>> OverlayPanel::size() {
  if (size_) return size_;
  const auto state = deps_.desktop->window(OVERLAY_LABEL);
  if (!state) return std::nullopt;
  frame_ = state->frame;
  return std::pair{state->frame.width, state->frame.height};
}

void OverlayPanel::position_step(int width, int height) {
  platform::DesktopShell& d = *deps_.desktop;
  const auto state = d.window(OVERLAY_LABEL);
  if (!state) return;
  if (!place(width, height)) {
    // No screen known: the size changes where the window stands.
    const platform::Rect frame{state->frame.x, state->frame.y, width, height};
    if (d.set_frame(OVERLAY_LABEL, frame)) {
      frame_ = frame;
      size_ = std::pair{width, height};
    }
  }
}

void OverlayPanel::show_step(const app::AppHandle* handle) {
  platform::DesktopShell& d = *deps_.desktop;
  const auto current = size();
  if (!current) return;  // no window
  (void)place(current->first, current->second);
  if (!native_.load(std::memory_order_acquire)) {
    (void)d.show(OVERLAY_LABEL, false);
    return;
  }
  if (!above_) above_ = static_cast<bool>(d.set_keep_above(OVERLAY_LABEL, true));
  shown_.store(true, std::memory_order_release);
  (void)app::emit_to_all(handle ? handle : deps_.app, HIT_REFRESH_EVENT, vq::json::Value(nullptr));
  update_mouse();
  schedule_poll();
  (void)d.set_opacity(OVERLAY_LABEL, 1.0);
  const bool visible = static_cast<bool>(d.show(OVERLAY_LABEL, false));  // never the focus
  write_state(visible);
}

void OverlayPanel::clear_step(uint64_t generation) {
  if (overlay::hide_generation() != generation) return;  // a later show or hide owns the pill
  shown_.store(false, std::memory_order_release);
  {
    std::lock_guard lock(dock_mu_);
    dock_.reset();
    strip_.reset();
  }
  update_mouse();
}

void OverlayPanel::fade_step(uint64_t generation) {
  if (overlay::hide_generation() != generation || shown()) return;
  platform::DesktopShell& d = *deps_.desktop;
  (void)d.set_opacity(OVERLAY_LABEL, 0.0);
  if (!d.composited()) move_off_screen();
}

void OverlayPanel::move_off_screen() {
  const auto current = size();
  if (!current) return;
  const platform::Rect away{OFF_SCREEN.x, OFF_SCREEN.y, current->first, current->second};
  if (deps_.desktop->set_frame(OVERLAY_LABEL, away)) frame_ = away;
}

void OverlayPanel::update_mouse() {
  if (!native_.load(std::memory_order_acquire)) return;
  std::optional<settings::DockRect> rect;
  std::optional<settings::DockRect> strip;
  {
    std::lock_guard lock(dock_mu_);
    rect = dock_;
    strip = strip_;
  }
  // Where the window draws without a compositor: the pill and the message strip above it while they show,
  // else nothing (the page's transparent rest would cover the desktop in black).
  const std::vector<platform::Rect> hit = shown() ? pill_spans(rect) : std::vector<platform::Rect>{};
  std::vector<platform::Rect> paint = hit;
  if (shown()) {
    const std::vector<platform::Rect> strip_spans = pill_spans(strip);
    paint.insert(paint.end(), strip_spans.begin(), strip_spans.end());
  }
  std::optional<std::vector<platform::Rect>> shape = std::vector<platform::Rect>{};
  if (deps_.pointer_poll) {
    // The whole window while the pointer is over the pill, else nothing.
    const auto p = deps_.desktop->pointer();
    if (shown() && p && pointer_over_pill(rect, p->x - frame_.x, p->y - frame_.y)) shape.reset();
  } else {
    shape = hit;
  }
  if (!painted_ || *painted_ != paint) {
    if (deps_.desktop->set_paint_shape(OVERLAY_LABEL, paint)) painted_ = std::move(paint);
  }
  if (installed_any_ && installed_ == shape) return;
  if (deps_.desktop->set_input_shape(OVERLAY_LABEL, shape)) {
    installed_any_ = true;
    installed_ = std::move(shape);
  }
}

void OverlayPanel::schedule_poll() {
  if (!deps_.pointer_poll || poll_queued_.exchange(true)) return;
  post_after(POINTER_POLL, [](OverlayPanel& self) { self.poll_step(); });
}

void OverlayPanel::poll_step() {
  poll_queued_.store(false);
  if (!shown()) return;  // parked until the next show
  update_mouse();
  schedule_poll();
}

void OverlayPanel::write_state(bool visible) {
  // The X forms of the panel's level and behaviour: keep-above, sticky on every desktop, out of the task bar
  // and pager (bits 0x1, 0x10, 0x40 as the collection behaviour reads them); seen when mapped (opacity 1).
  const unsigned behavior = 0x51u;
  dbg(std::string("OVERLAY-STATE level=") + (above_ ? "above" : "normal") +
      " visible=" + (visible ? "1" : "0") + " onActiveSpace=1 occlusion=" + hex(visible ? 0x2u : 0u) +
      " behavior=" + hex(behavior) + " frame=" + rect_text(frame_));
}

vq::Result<void> check_overlay_size(double width, double height) {
  for (double v : {width, height})
    if (!std::isfinite(v) || v <= 0 || v > MAX_OVERLAY_SIDE) return vq::fail("Invalid size");
  return {};
}

void install(std::shared_ptr<OverlayPanel> panel) {
  if (!panel) return;
  {
    std::lock_guard lock(g_mu);
    g_installed = panel;
  }
  overlay::install_panel(std::move(panel));
}

std::shared_ptr<OverlayPanel> installed() {
  std::lock_guard lock(g_mu);
  return g_installed;
}

void uninstall_for_tests() {
  {
    std::lock_guard lock(g_mu);
    g_installed.reset();
  }
  overlay::install_panel(std::make_shared<overlay::HeadlessPanel>());
}

}  // namespace overlay_panel
