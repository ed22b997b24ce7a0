#include "application/tray/tray.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>

#include "application/commands/settings_commands.hpp"
#include "application/tray/tray_testing.hpp"
#include "base/logging/dbg_log.hpp"
#include "dictation/dictation_control/control.hpp"
#include "input/flow_hooks/flow_hooks.hpp"
#include "input/hotkey/key_names.hpp"
#include "persist/settings/settings_access.hpp"
#include "polish/preset/preset.hpp"

namespace tray {

std::atomic<std::uint64_t> TRAY_CLICK_AT{0};

namespace {

class Tray {
 public:
  explicit Tray(TrayEnv env) : env_(std::move(env)) {}

  // The menu and image of the settings now.
  std::vector<platform::TrayMenuItem> menu_now() const {
    const settings::UserSettings s =
        settings::with_settings([](const settings::UserSettings& u) { return u; });
    const std::optional<std::string> fn_key = env_.env("VOXQUILL_FN_KEY");
    return build_tray_menu(s, menu_language(s.general.ui_language, env_.env),
                           hotkey::fn_key_labels(fn_key ? fn_key->c_str() : nullptr).compact);
  }
  static platform::TrayImage image_now() {
    return tray_image(
        settings::with_settings([](const settings::UserSettings& u) { return preset::tray_icon_mode(u); }));
  }

  vq::Result<void> create(const std::shared_ptr<Tray>& self) {
    std::weak_ptr<Tray> weak = self;
    platform::TrayIconSetup setup;
    setup.id = std::string(TRAY_ID);
    setup.tooltip = std::string(TRAY_TOOLTIP);
    setup.menu = menu_now();
    setup.image = image_now();
    shown_image_ = setup.image;
    setup.events.chosen = [weak](const std::string& id) {
      if (auto t = weak.lock()) t->chosen(id);
    };
    setup.events.opened = [weak] {
      if (auto t = weak.lock()) t->opened();
    };
    setup.events.host = [weak](bool present) {
      if (auto t = weak.lock()) t->host(present);
    };
    return env_.icon.create(std::move(setup));
  }

  void post_rebuild(const std::shared_ptr<Tray>& self) {
    env_.queue.post([weak = std::weak_ptr<Tray>(self)] {
      if (auto t = weak.lock()) t->rebuild();
    });
  }

 private:
  // Runs on the tray's queue; every failure keeps what is shown.
  void rebuild() {
    if (!env_.icon.created()) return;
    platform::TrayImage image = image_now();
    if (image != shown_image_) {
      if (env_.icon.set_image(image)) shown_image_ = std::move(image);
    }
    (void)env_.icon.set_menu(menu_now());
  }

  void chosen(const std::string& id) {
    const TrayActions& a = env_.actions;
    const std::function<void()>* action = nullptr;
    if (id == QUIT_ID) action = &a.quit;
    if (id == SETTINGS_ID) action = &a.open_settings;
    if (id == OFFLINE_MODE_ID) action = &a.toggle_offline;
    if (id == FEATURE_DICTATION_ID) action = &a.feature_dictation;
    if (id == FEATURE_TRANSLATE_ID) action = &a.feature_translate;
    if (action && *action) (*action)();
  }

  void opened() {
    const auto since = env_.clock.system_now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    TRAY_CLICK_AT.store(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
  }

  void host(bool present) {
    bool say = false;
    {
      std::lock_guard lock(mu_);
      say = !present && host_ != false;
      host_ = present;
    }
    if (say && env_.debug_line) env_.debug_line(NO_TRAY_HOST_LINE);
  }

  TrayEnv env_;
  platform::TrayImage shown_image_;  // on the queue, and in create before any rebuild
  std::mutex mu_;
  std::optional<bool> host_;  // what the platform said last
};

std::mutex g_mu;
std::shared_ptr<Tray> g_tray;

std::shared_ptr<Tray> current_tray() {
  std::lock_guard lock(g_mu);
  return g_tray;
}

}  // namespace

TrayEnv process_tray_env(platform::TrayIcon& icon, TrayActions actions) {
  return TrayEnv{icon,
                 runtime::main_queue(),
                 runtime::real_clock(),
                 paths::process_env,
                 std::move(actions),
                 [](std::string_view line) { logging::dbg_log(line); }};
}

void toggle_dictation(const app::AppHandle* handle, const state::SharedRuntimeState& runtime,
                      const std::function<void()>& show_main_window) {
  bool busy = false;
  {
    auto st = runtime->lock();
    const auto s = st->status;
    busy = s == state::ListeningStatus::Listening || s == state::ListeningStatus::Processing ||
           s == state::ListeningStatus::Stopping;
  }
  if (busy) {
    dictation_pipeline::stop_recording(runtime, handle, std::nullopt);
    return;
  }
  if (!dictation_pipeline::start_recording(handle, runtime) && show_main_window) show_main_window();
}

TrayActions process_actions(const app::AppHandle* handle, state::SharedRuntimeState runtime,
                            std::function<void()> show_main_window) {
  TrayActions a;
  a.toggle_offline = [] { (void)settings::toggle_offline_mode(); };
  a.feature_dictation = [handle, runtime, show = std::move(show_main_window)] {
    toggle_dictation(handle, runtime, show);
  };
  a.feature_translate = [handle, runtime] { translate::toggle(handle, runtime); };
  return a;
}

vq::Result<void> setup_tray(TrayEnv env) {
  auto tray = std::make_shared<Tray>(std::move(env));
  {
    std::lock_guard lock(g_mu);
    if (g_tray) return vq::fail(vq::ErrorKind::invalid_argument, "tray: set up already");
  }
  VQ_TRY_VOID(tray->create(tray));
  std::lock_guard lock(g_mu);
  g_tray = std::move(tray);
  return {};
}

void refresh_tray_menu() {
  if (auto t = current_tray()) t->post_rebuild(t);
}

void fill_tray_hooks(services::Hooks& hooks) {
  hooks.refresh_tray_menu = [](const app::AppHandle&) { refresh_tray_menu(); };
}

void reset_tray_for_tests() {
  std::lock_guard lock(g_mu);
  g_tray.reset();
}

}  // namespace tray
