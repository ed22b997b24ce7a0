#include "application/commands/settings_commands.hpp"

#include <condition_variable>
#include <mutex>
#include <string>

#include "application/main_window/main_window.hpp"
#include "base/app/events.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/services/services.hpp"
#include "voxquill/diag.hpp"

namespace settings {
namespace {

void print_warning(std::string_view text) {
  vq::diag::write_stderr("Warning: failed to update launch-at-login: " + std::string(text) + "\n");
}

// The fields that other code owns and that a saved record must not overwrite: the translation window's
// frames, its legacy frame keys and view mode (live translation), spoken output (`translate_set_interpret`
// alone changes it: a record composed before that command would write the old value back), and the glossary
// (the glossary commands).
void keep_owned_fields(const UserSettings& stored, UserSettings& incoming) {
  const translate::TranslateSettings& from = stored.translate;
  translate::TranslateSettings& into = incoming.translate;
  into.interpret = from.interpret;
  into.chat_geometry = from.chat_geometry;
  into.caption_geometry = from.caption_geometry;
  into.window_x = from.window_x;
  into.window_y = from.window_y;
  into.window_width = from.window_width;
  into.window_height = from.window_height;
  into.view_mode = from.view_mode;
  incoming.output.custom_vocabulary = stored.output.custom_vocabulary;
}

}  // namespace

CommandEnv process_env(state::SharedRuntime& runtime) {
  return CommandEnv{USER_SETTINGS, runtime, app::app_handle(), platform::current()};
}

void apply_general_settings(const GeneralSettings& general, const app::AppHandle* handle,
                            platform::Platform* platform) {
  if (!handle) return;
  if (!platform) {
    print_warning("no platform is installed");
    return;
  }
  platform::LoginItem& login = platform->login_item();
  auto changed = general.launch_at_login ? login.enable() : login.disable();
  if (!changed) print_warning(changed.error().message());

  if (services::main_window_visibility(*handle) != services::WindowVisibility::Visible) return;
  platform::AppPresence& presence = platform->app_presence();
  presence.set_activation_policy(general.hide_dock_icon ? platform::ActivationPolicy::Accessory
                                                        : platform::ActivationPolicy::Regular);
  presence.activate_ignoring_other_apps();
  main_window::apply_presence(platform->desktop_shell());
}

void apply_general_settings(const GeneralSettings& general) {
  apply_general_settings(general, app::app_handle(), platform::current());
}

UserSettings get_settings(SettingsHolder& holder) {
  return holder.read([](const UserSettings& s) { return s; });
}

namespace {

// What follows the replacement of the record: the hot keys, the general settings and the tray.
void after_replace(const CommandEnv& env, const GeneralSettings& general) {
  services::refresh_translate_hotkey();
  services::refresh_input_hotkey();
  apply_general_settings(general, env.handle, env.platform);
  if (env.handle) services::refresh_tray_menu(*env.handle);
}

}  // namespace

vq::Result<void> save_settings(const CommandEnv& env, UserSettings incoming) {
  VQ_TRY_VOID(validate_shortcuts(incoming));
  env.runtime.lock()->config = incoming.audio;
  const GeneralSettings general = incoming.general;
  vq::Result<void> saved = env.holder.replace(std::move(incoming), keep_owned_fields);
  after_replace(env, general);
  return saved;
}

namespace {

// Hands `job` to `worker` and waits until the job holds the settings lock (it calls the function it is given
// under the lock), or has ended or been dropped without taking it.
void hand_to_writer(const Worker& worker, std::function<void(const std::function<void()>& locked)> job) {
  struct Hand {
    std::mutex mu;
    std::condition_variable cv;
    bool locked = false;
  };
  struct Release {
    explicit Release(std::shared_ptr<Hand> h) : hand(std::move(h)) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    std::shared_ptr<Hand> hand;
    void operator()() const {
      std::lock_guard lock(hand->mu);
      hand->locked = true;
      hand->cv.notify_all();
    }
    ~Release() { (*this)(); }
  };
  auto hand = std::make_shared<Hand>();
  auto release = std::make_shared<Release>(hand);
  worker([job = std::move(job), release]() mutable { job([&release] { (*release)(); }); });
  std::unique_lock lock(hand->mu);
  hand->cv.wait(lock, [&] { return hand->locked; });
}

}  // namespace

void save_settings_on(const CommandEnv& env, UserSettings incoming, const Worker& worker,
                      std::function<void(vq::Result<void>)> done) {
  if (auto valid = validate_shortcuts(incoming); !valid) {
    done(std::move(valid));
    return;
  }
  env.runtime.lock()->config = incoming.audio;
  hand_to_writer(worker, [env, incoming = std::move(incoming),
                          done = std::move(done)](const std::function<void()>& locked) mutable {
    const GeneralSettings general = incoming.general;
    vq::Result<void> saved =
        env.holder.replace(std::move(incoming), [&](const UserSettings& stored, UserSettings& in) {
          keep_owned_fields(stored, in);
          locked();
        });
    after_replace(env, general);
    done(std::move(saved));
  });
}

Worker settings_writer() {
  static runtime::BlockingPool* pool = new runtime::BlockingPool(1, runtime::real_clock(), "settings-writer");
  return [](std::function<void()> job) { (void)pool->spawn_blocking(std::move(job)); };
}

AppConfig get_config(state::SharedRuntime& runtime) { return runtime.lock()->config; }

vq::Result<void> set_config(const CommandEnv& env, const AppConfig& config) {
  state::LogEntry newest;
  {
    auto st = env.runtime.lock();
    st->config = config;
    st->log(state::LogLevel::Info, "Config updated");
    newest = st->log_entries.back();
    // Sent while the runtime lock is held, so the event follows the entries in order.
    app::emit_to_all(env.handle, state::LOG_EVENT, vq::json::write(newest));
  }
  return env.holder.change_checked([&](UserSettings& s) { s.audio = config; });
}

void set_config_on(const CommandEnv& env, const AppConfig& config, const Worker& worker,
                   std::function<void(vq::Result<void>)> done) {
  {
    auto st = env.runtime.lock();
    st->config = config;
    st->log(state::LogLevel::Info, "Config updated");
    // Sent while the runtime lock is held, so the event follows the entries in order.
    app::emit_to_all(env.handle, state::LOG_EVENT, vq::json::write(st->log_entries.back()));
  }
  hand_to_writer(worker, [env, config, done = std::move(done)](const std::function<void()>& locked) {
    done(env.holder.change_checked([&](UserSettings& s) {
      s.audio = config;
      locked();
    }));
  });
}

EngineMode toggle_offline_mode(SettingsHolder& holder, const app::AppHandle* handle) {
  const auto [before, after] = holder.change([](UserSettings& s) {
    const EngineMode was = s.provider.mode;
    if (was == EngineMode::Online) s.provider.mode = EngineMode::Offline;
    if (was == EngineMode::Offline) s.provider.mode = EngineMode::Online;
    return std::pair{was, s.provider.mode};
  });
  if (before == EngineMode::Custom) return after;
  if (handle) services::refresh_tray_menu(*handle);
  app::emit_to_all(handle, PROVIDER_MODE_EVENT, vq::json::write(after));
  return after;
}

EngineMode toggle_offline_mode() { return toggle_offline_mode(USER_SETTINGS, app::app_handle()); }

}  // namespace settings
