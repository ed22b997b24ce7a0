#include "platform/sim/sim_desktop_shell.hpp"

namespace platform {

namespace {
vq::Error no_window(std::string_view label) { return vq::Error("no window `" + std::string(label) + "`"); }
}  // namespace

SimDesktopShell::SimDesktopShell() {
  screens_.push_back(ScreenInfo{Rect{0, 0, 1280, 800}, Rect{0, 0, 1280, 770}, 1});
  pointer_ = Point{640, 400};
}

vq::Result<void> SimDesktopShell::set_up_web(WebSetup setup) {
  std::lock_guard lock(mu_);
  if (setup_) return vq::fail("the views are set up already");
  setup_ = std::move(setup);
  return {};
}

void SimDesktopShell::on_message(std::function<void(const std::string&, std::string)> handler) {
  std::lock_guard lock(mu_);
  on_message_ = std::move(handler);
}

void SimDesktopShell::on_window_event(std::function<void(const WindowEvent&)> handler) {
  std::lock_guard lock(mu_);
  on_event_ = std::move(handler);
}

vq::Result<void> SimDesktopShell::run_script(std::string_view label, std::string script) {
  std::lock_guard lock(mu_);
  if (!wins_.count(label)) return vq::fail(no_window(label));
  scripts_[std::string(label)].push_back(std::move(script));
  return {};
}

vq::Result<void> SimDesktopShell::run_script_if_drawn(std::string_view label, std::string script) {
  std::lock_guard lock(mu_);
  auto it = wins_.find(label);
  if (it == wins_.end()) return vq::fail(no_window(label));
  if (drawn(it->second.state)) scripts_[std::string(label)].push_back(std::move(script));
  return {};
}

vq::Result<void> SimDesktopShell::create_window(const WindowLayout& layout) {
  if (auto ok = check_window_layout(layout); !ok) return ok;
  std::vector<WindowEventKind> kinds;
  {
    std::lock_guard lock(mu_);
    if (!setup_) return vq::fail("the views are not set up");
    if (wins_.count(layout.label)) return vq::fail("window `" + layout.label + "` exists already");
    Win w;
    w.state.layout = layout;
    const Point at = layout.position.value_or(Point{0, 0});
    w.state.frame = Rect{at.x, at.y, layout.width, layout.height};
    w.state.visible = layout.visible;
    wins_.emplace(layout.label, std::move(w));
    kinds.push_back(WindowEventKind::Loaded);
    if (layout.visible) {
      kinds.push_back(WindowEventKind::Shown);
      if (layout.take_focus) {
        focused_ = layout.label;
        kinds.push_back(WindowEventKind::Focused);
      }
    }
  }
  fire(layout.label, kinds);
  return {};
}

std::vector<std::string> SimDesktopShell::windows() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [label, w] : wins_) out.push_back(label);
  return out;
}

std::optional<WindowState> SimDesktopShell::window(std::string_view label) {
  std::lock_guard lock(mu_);
  auto it = wins_.find(label);
  if (it == wins_.end()) return std::nullopt;
  return it->second.state;
}

vq::Result<void> SimDesktopShell::change(std::string_view label,
                                         const std::function<void(Win&, std::vector<WindowEventKind>&)>& f) {
  std::vector<WindowEventKind> kinds;
  {
    std::lock_guard lock(mu_);
    auto it = wins_.find(label);
    if (it == wins_.end()) return vq::fail(no_window(label));
    f(it->second, kinds);
  }
  fire(std::string(label), kinds);
  return {};
}

void SimDesktopShell::fire(const std::string& label, const std::vector<WindowEventKind>& kinds) {
  std::function<void(const WindowEvent&)> handler;
  {
    std::lock_guard lock(mu_);
    handler = on_event_;
  }
  if (!handler) return;
  for (WindowEventKind k : kinds) handler(WindowEvent{k, label});
}

vq::Result<void> SimDesktopShell::show(std::string_view label, bool focus) {
  return change(label, [&](Win& w, std::vector<WindowEventKind>& k) {
    if (!w.state.visible || w.state.minimized) k.push_back(WindowEventKind::Shown);
    w.state.visible = true;
    w.state.minimized = false;
    if (focus && focused_ != w.state.layout.label) {
      focused_ = w.state.layout.label;
      k.push_back(WindowEventKind::Focused);
    }
  });
}

vq::Result<void> SimDesktopShell::hide(std::string_view label) {
  return change(label, [&](Win& w, std::vector<WindowEventKind>& k) {
    if (w.state.visible) k.push_back(WindowEventKind::Hidden);
    w.state.visible = false;
    if (focused_ == w.state.layout.label) {
      focused_.reset();
      k.push_back(WindowEventKind::Unfocused);
    }
  });
}

vq::Result<void> SimDesktopShell::close(std::string_view label) {
  {
    std::lock_guard lock(mu_);
    auto it = wins_.find(label);
    if (it == wins_.end()) return vq::fail(no_window(label));
    if (focused_ == label) focused_.reset();
    wins_.erase(it);
  }
  fire(std::string(label), {WindowEventKind::Closed});
  return {};
}

vq::Result<void> SimDesktopShell::set_frame(std::string_view label, Rect frame) {
  if (frame.width < 1 || frame.height < 1) return vq::fail("window frame of no size");
  return change(label, [&](Win& w, std::vector<WindowEventKind>& k) {
    if (frame.x != w.state.frame.x || frame.y != w.state.frame.y) k.push_back(WindowEventKind::Moved);
    if (frame.width != w.state.frame.width || frame.height != w.state.frame.height)
      k.push_back(WindowEventKind::Resized);
    w.state.frame = frame;
  });
}

vq::Result<void> SimDesktopShell::set_opacity(std::string_view label, double opacity) {
  return change(label,
                [&](Win& w, std::vector<WindowEventKind>&) { w.state.opacity = clamp_opacity(opacity); });
}

vq::Result<void> SimDesktopShell::set_input_shape(std::string_view label,
                                                  std::optional<std::vector<Rect>> shape) {
  if (auto ok = check_input_shape(shape); !ok) return ok;
  return change(label,
                [&](Win& w, std::vector<WindowEventKind>&) { w.state.input_shape = std::move(shape); });
}

vq::Result<void> SimDesktopShell::set_paint_shape(std::string_view label,
                                                  std::optional<std::vector<Rect>> shape) {
  if (auto ok = check_input_shape(shape); !ok) return ok;
  return change(label, [&](Win& w, std::vector<WindowEventKind>&) { w.paint = std::move(shape); });
}

std::optional<std::vector<Rect>> SimDesktopShell::paint_shape(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = wins_.find(label);
  if (it == wins_.end()) return std::nullopt;
  return it->second.paint;
}

vq::Result<void> SimDesktopShell::set_keep_above(std::string_view label, bool above) {
  return change(label, [&](Win& w, std::vector<WindowEventKind>&) { w.state.layout.keep_above = above; });
}

vq::Result<void> SimDesktopShell::set_title(std::string_view label, std::string title) {
  return change(label,
                [&](Win& w, std::vector<WindowEventKind>&) { w.state.layout.title = std::move(title); });
}

vq::Result<void> SimDesktopShell::focus(std::string_view label) { return show(label, true); }

vq::Result<void> SimDesktopShell::minimize(std::string_view label) {
  return change(label, [&](Win& w, std::vector<WindowEventKind>& k) {
    if (w.state.visible && !w.state.minimized) k.push_back(WindowEventKind::Hidden);
    w.state.minimized = true;
  });
}

vq::Result<void> SimDesktopShell::start_drag(std::string_view label) {
  return change(label, [&](Win& w, std::vector<WindowEventKind>&) { ++w.drags; });
}

std::vector<ScreenInfo> SimDesktopShell::screens() {
  std::lock_guard lock(mu_);
  return screens_;
}

std::optional<Point> SimDesktopShell::pointer() {
  std::lock_guard lock(mu_);
  return pointer_;
}

bool SimDesktopShell::composited() {
  std::lock_guard lock(mu_);
  return composited_;
}

void SimDesktopShell::set_composited(bool on) {
  std::lock_guard lock(mu_);
  composited_ = on;
}

vq::Result<void> SimDesktopShell::open_uri(std::string_view uri) {
  std::lock_guard lock(mu_);
  opened_.emplace_back(uri);
  return {};
}

std::vector<std::string> SimDesktopShell::opened() const {
  std::lock_guard lock(mu_);
  return opened_;
}

void SimDesktopShell::page_posts(std::string_view label, std::string json) {
  std::function<void(const std::string&, std::string)> handler;
  {
    std::lock_guard lock(mu_);
    if (!wins_.count(label)) return;
    handler = on_message_;
  }
  if (handler) handler(std::string(label), std::move(json));
}

void SimDesktopShell::page_ends(std::string_view label, bool reload) {
  {
    std::lock_guard lock(mu_);
    if (!wins_.count(label)) return;
  }
  std::vector<WindowEventKind> kinds{WindowEventKind::Unloaded};
  if (reload) kinds.push_back(WindowEventKind::Loaded);
  fire(std::string(label), kinds);
}

void SimDesktopShell::user_closes(std::string_view label) {
  {
    std::lock_guard lock(mu_);
    if (!wins_.count(label)) return;
  }
  fire(std::string(label), {WindowEventKind::CloseRequested});
}

void SimDesktopShell::set_screens(std::vector<ScreenInfo> screens) {
  std::lock_guard lock(mu_);
  screens_ = std::move(screens);
}

void SimDesktopShell::set_pointer(std::optional<Point> p) {
  std::lock_guard lock(mu_);
  pointer_ = p;
}

std::vector<std::string> SimDesktopShell::scripts(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = scripts_.find(label);
  return it == scripts_.end() ? std::vector<std::string>{} : it->second;
}

std::optional<WebSetup> SimDesktopShell::web_setup() const {
  std::lock_guard lock(mu_);
  return setup_;
}

std::optional<std::string> SimDesktopShell::focused() const {
  std::lock_guard lock(mu_);
  return focused_;
}

int SimDesktopShell::drags(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = wins_.find(label);
  return it == wins_.end() ? 0 : it->second.drags;
}

vq::Result<void> SimDesktopShell::set_skip_taskbar(std::string_view label, bool skip) {
  return change(label, [&](Win& w, std::vector<WindowEventKind>&) { w.state.layout.skip_taskbar = skip; });
}

vq::Result<void> SimDesktopShell::present(std::string_view label) {
  if (auto shown = show(label, true); !shown) return shown;
  std::lock_guard lock(mu_);
  ++presents_[std::string(label)];
  return {};
}

int SimDesktopShell::presents(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = presents_.find(label);
  return it == presents_.end() ? 0 : it->second;
}

vq::Result<bool> SimDesktopShell::claim_instance(std::string_view app_id, bool wake_running,
                                                 std::function<void()> on_launch) {
  std::lock_guard lock(mu_);
  if (!claimed_id_.empty()) return vq::fail("the instance was claimed already");
  claimed_id_ = std::string(app_id);
  if (other_instance_) {
    if (wake_running) ++woken_;
    return false;
  }
  on_launch_ = std::move(on_launch);
  return true;
}

void SimDesktopShell::set_other_instance(bool runs) {
  std::lock_guard lock(mu_);
  other_instance_ = runs;
}

void SimDesktopShell::launch_again() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mu_);
    handler = on_launch_;
  }
  if (handler) handler();
}

std::string SimDesktopShell::claimed_id() const {
  std::lock_guard lock(mu_);
  return claimed_id_;
}

int SimDesktopShell::woken() const {
  std::lock_guard lock(mu_);
  return woken_;
}

vq::Result<void> SimDesktopShell::order_front(std::string_view label) {
  if (auto shown = show(label, false); !shown) return shown;
  std::lock_guard lock(mu_);
  ++fronts_[std::string(label)];
  return {};
}

int SimDesktopShell::fronts(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = fronts_.find(label);
  return it == fronts_.end() ? 0 : it->second;
}

void SimDesktopShell::user_sets_frame(std::string_view label, Rect frame) { (void)set_frame(label, frame); }

}  // namespace platform
