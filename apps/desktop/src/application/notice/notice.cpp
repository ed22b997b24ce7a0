#include "application/notice/notice.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include "application/notice/notice_testing.hpp"
#include "application/overlay_panel/geometry.hpp"
#include "base/app/events.hpp"

namespace notice {
namespace {

constexpr int SHOW_FRAMES = static_cast<int>(SHOW_ANIMATION / ANIMATION_FRAME);
constexpr int HIDE_FRAMES = static_cast<int>(HIDE_ANIMATION / ANIMATION_FRAME);

// One offset as a whole pixel, halves away from zero, kept within 32 bits.
int32_t whole_pixel(double v) {
  const double r = std::round(v);
  if (r >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  if (r <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

std::mutex g_card_mu;
std::shared_ptr<Card>& installed() {
  static auto* c = new std::shared_ptr<Card>;
  return *c;
}

}  // namespace

vq::json::Value pointer_json(const std::optional<Pointer>& p) {
  if (!p) return nullptr;
  vq::json::Value v = vq::json::Value::object();
  v["x"] = p->x;
  v["y"] = p->y;
  return v;
}

vq::Result<int> card_height(double height) {
  if (!std::isfinite(height) || !(height > 0) || height > MAX_HEIGHT) return vq::fail("Invalid height");
  return static_cast<int>(std::ceil(height));
}

std::optional<platform::ScreenInfo> screen_under_pointer(const std::vector<platform::ScreenInfo>& screens,
                                                         std::optional<platform::Point> pointer) {
  // The pill's own rule: the card comes up on the screen the overlay would use.
  auto under = overlay_panel::screen_under_cursor(screens, pointer);
  if (!under) return std::nullopt;
  return under->screen;
}

platform::Rect card_frame(const platform::Rect& visible, int height) {
  return platform::Rect{visible.x + visible.width - CARD_MARGIN - CARD_WIDTH, visible.y + CARD_MARGIN,
                        CARD_WIDTH, height};
}

std::optional<Pointer> pointer_over_card(const platform::Rect& card, double x, double y) {
  const double dx = x - card.x;
  const double dy = y - card.y;
  if (!(dx >= 0 && dx < card.width && dy >= 0 && dy < card.height)) return std::nullopt;
  return Pointer{whole_pixel(dx), whole_pixel(dy)};
}

std::optional<std::optional<Pointer>> pointer_report(const std::optional<Pointer>& last,
                                                     const std::optional<Pointer>& now) {
  if (last == now) return std::nullopt;
  return now;
}

Card::Card(platform::DesktopShell& desktop, runtime::SerialQueue& queue, const app::AppHandle* app)
    : desktop_(desktop), queue_(queue), app_(app) {}

void Card::post_show(int height, bool animate) {
  queue_.post([self = shared_from_this(), height, animate] { self->show_step(height, animate); });
}

void Card::post_hide(bool animate) {
  queue_.post([self = shared_from_this(), animate] { self->hide_step(animate); });
}

void Card::conceal() {
  (void)desktop_.set_input_shape(LABEL, std::vector<platform::Rect>{});
  (void)desktop_.set_opacity(LABEL, 0.0);
  // Without a compositor the opacity is ignored: off the screen, the hidden card shows nowhere either.
  if (auto w = desktop_.window(LABEL)) {
    (void)desktop_.set_frame(LABEL, platform::Rect{OFF_SCREEN, OFF_SCREEN, w->frame.width, w->frame.height});
  }
}

void Card::show_step(int height, bool animate) {
  const auto screen = screen_under_pointer(desktop_.screens(), desktop_.pointer());
  if (!screen) return;
  const platform::Rect target = card_frame(screen->visible, height);
  const bool was_visible = visible_.exchange(true, std::memory_order_acq_rel);
  const uint64_t generation = ++animation_;
  const bool slide = !was_visible && animate;
  if (!was_visible) {
    last_pointer_.reset();
    arm_poll();
  }
  frame_ = target;
  if (slide) frame_.y -= SLIDE_DISTANCE;
  (void)desktop_.set_frame(LABEL, frame_);
  (void)desktop_.set_opacity(LABEL, slide ? 0.0 : 1.0);
  (void)desktop_.set_input_shape(LABEL, std::nullopt);
  (void)desktop_.show(LABEL, false);
  if (slide) {
    queue_.post_after(ANIMATION_FRAME, [self = shared_from_this(), generation, target] {
      self->slide_frame(generation, target, 1);
    });
  }
}

void Card::slide_frame(uint64_t generation, platform::Rect target, int frame) {
  if (generation != animation_) return;
  const double t = static_cast<double>(frame) / SHOW_FRAMES;
  frame_ = target;
  frame_.y = target.y - SLIDE_DISTANCE + static_cast<int>(std::lround(SLIDE_DISTANCE * t));
  (void)desktop_.set_frame(LABEL, frame_);
  (void)desktop_.set_opacity(LABEL, t);
  if (frame >= SHOW_FRAMES) return;
  queue_.post_after(ANIMATION_FRAME, [self = shared_from_this(), generation, target, frame] {
    self->slide_frame(generation, target, frame + 1);
  });
}

void Card::hide_step(bool animate) {
  visible_.store(false, std::memory_order_release);
  const uint64_t generation = ++animation_;
  if (!animate) {
    conceal();
    return;
  }
  (void)desktop_.set_input_shape(LABEL, std::vector<platform::Rect>{});
  queue_.post_after(ANIMATION_FRAME,
                    [self = shared_from_this(), generation] { self->fade_frame(generation, 1); });
}

void Card::fade_frame(uint64_t generation, int frame) {
  if (generation != animation_) return;
  if (frame >= HIDE_FRAMES) {
    conceal();
    return;
  }
  (void)desktop_.set_opacity(LABEL, 1.0 - static_cast<double>(frame) / HIDE_FRAMES);
  queue_.post_after(ANIMATION_FRAME, [self = shared_from_this(), generation, frame] {
    self->fade_frame(generation, frame + 1);
  });
}

void Card::arm_poll() {
  if (poll_armed_) return;
  poll_armed_ = true;
  queue_.post_after(POINTER_POLL, [self = shared_from_this()] { self->poll(); });
}

void Card::poll() {
  poll_armed_ = false;
  if (!visible()) return;  // parked until the next show
  report_pointer();
  arm_poll();
}

void Card::report_pointer() {
  const auto p = desktop_.pointer();
  const std::optional<Pointer> now = p ? pointer_over_card(frame_, p->x, p->y) : std::nullopt;
  const auto send = pointer_report(last_pointer_, now);
  if (!send) return;
  last_pointer_ = *send;
  app::emit_to_window(app_, LABEL, POINTER_EVENT, pointer_json(*send));
}

vq::Result<void> create(platform::DesktopShell& desktop, runtime::SerialQueue& queue,
                        const app::AppHandle* app) {
  if (!desktop.window(LABEL)) return vq::fail("there is no window \"notice\"");
  auto c = std::make_shared<Card>(desktop, queue, app);
  c->conceal();
  install_card(std::move(c));
  return {};
}

void install_card(std::shared_ptr<Card> card) {
  std::lock_guard lock(g_card_mu);
  installed() = std::move(card);
}

std::shared_ptr<Card> card() {
  std::lock_guard lock(g_card_mu);
  return installed();
}

void reset_card_for_tests() { install_card(nullptr); }

}  // namespace notice
