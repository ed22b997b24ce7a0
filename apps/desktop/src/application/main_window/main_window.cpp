#include "application/main_window/main_window.hpp"

#include <mutex>

#include "application/main_window/main_window_testing.hpp"
#include "base/app/events.hpp"

namespace main_window {
namespace {

std::mutex g_layer_mu;
WindowLayer& layer() {
  static auto* l = new WindowLayer;
  return *l;
}
WindowLayer current_layer() {
  std::lock_guard lock(g_layer_mu);
  return layer();
}

void set_policy(const Env& env, platform::ActivationPolicy policy) {
  if (env.presence) env.presence->set_activation_policy(policy);
}

// The policy as the window shows it: the skip-taskbar hint of an accessory application.
void apply_policy(const Env& env, const WindowLayer& l, platform::ActivationPolicy asked) {
  const platform::ActivationPolicy now = l.policy ? l.policy() : asked;
  (void)env.desktop->set_skip_taskbar(LABEL, now == platform::ActivationPolicy::Accessory);
}

vq::json::Value mode(const char* kind, const char* trigger, const char* output) {
  vq::json::Value m = vq::json::Value::object();
  m["kind"] = kind;
  m["name"] = kind;
  m["outputTarget"] = output;
  m["triggerType"] = trigger;
  return m;
}

}  // namespace

void install_window_layer(WindowLayer l) {
  std::lock_guard lock(g_layer_mu);
  layer() = std::move(l);
}

void reset_window_layer_for_tests() { install_window_layer({}); }

void show_main_window(const Env& env) {
  if (!env.desktop || !env.desktop->window(LABEL)) return;
  const bool hide_icon =
      env.settings->read([](const settings::UserSettings& s) { return s.general.hide_dock_icon; });
  const auto policy = hide_icon ? platform::ActivationPolicy::Accessory : platform::ActivationPolicy::Regular;
  set_policy(env, policy);
  if (env.presence) env.presence->activate_ignoring_other_apps();
  const WindowLayer l = current_layer();
  // The hint before the window maps, so a window manager never lists an accessory window at all.
  apply_policy(env, l, policy);
  (void)env.desktop->show(LABEL, false);
  if (!l.take_activation || l.take_activation()) {
    (void)env.desktop->present(LABEL);
  } else {
    (void)env.desktop->focus(LABEL);
  }
}

vq::Result<void> hide_main_window(const Env& env) {
  if (env.desktop && env.desktop->window(LABEL)) {
    if (auto hidden = env.desktop->hide(LABEL); !hidden) return vq::fail(hidden.error().message());
    set_policy(env, platform::ActivationPolicy::Accessory);
    apply_policy(env, current_layer(), platform::ActivationPolicy::Accessory);
    return {};
  }
  set_policy(env, platform::ActivationPolicy::Accessory);
  return {};
}

void open_settings_section(const Env& env, const std::string& section) {
  show_main_window(env);
  app::emit_to_all(env.app, NAVIGATE_SETTINGS_EVENT, section);
}

void open_session_detail(const Env& env, const std::string& id) {
  show_main_window(env);
  app::emit_to_all(env.app, OPEN_SESSION_EVENT, id);
  if (const WindowLayer l = current_layer(); l.hide_translate_window) l.hide_translate_window();
}

void apply_presence(platform::DesktopShell& desktop) {
  const WindowLayer l = current_layer();
  if (!l.policy || !desktop.window(LABEL)) return;
  (void)desktop.set_skip_taskbar(LABEL, l.policy() == platform::ActivationPolicy::Accessory);
  if (l.take_activation && l.take_activation()) (void)desktop.present(LABEL);
}

vq::json::Value modes() {
  vq::json::Value list = vq::json::Value::array();
  list.push_back(mode("input", "holdkey", "typeinto"));
  list.push_back(mode("translate", "toggle", "overlay"));
  return list;
}

services::WindowVisibility visibility(platform::DesktopShell& desktop) {
  const auto w = desktop.window(LABEL);
  if (!w) return services::WindowVisibility::Absent;
  return w->visible && !w->minimized ? services::WindowVisibility::Visible
                                     : services::WindowVisibility::Hidden;
}

}  // namespace main_window
