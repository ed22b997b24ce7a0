#include "application/shell/startup.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "application/app_context/app_context.hpp"
#include "application/bridge/bridge.hpp"
#include "application/commands/settings_commands.hpp"
#include "application/main_window/main_window.hpp"
#include "application/notice/notice.hpp"
#include "application/overlay_panel/overlay_panel.hpp"
#include "application/overlay_panel/review_view.hpp"
#include "application/session/session_monitor.hpp"
#include "application/shell/app_icon.hpp"
#include "application/shell/environment_checks.hpp"
#include "application/shell/flow_wiring.hpp"
#include "application/shell/native_bridge.hpp"
#include "application/shell/platform_select.hpp"
#include "application/shell/setup_models.hpp"
#include "application/shell/single_instance.hpp"
#include "application/translate_window/translate_window.hpp"
#include "application/tray/tray.hpp"
#include "base/app/app_handle.hpp"
#include "base/app/paths.hpp"
#include "base/file_io/unique_fd.hpp"
#include "base/http/server_addresses.hpp"
#include "base/llm_variant/llm_variant.hpp"
#include "base/logging/dbg_log.hpp"
#include "base/logging/logging.hpp"
#include "base/runtime/blocking_pool.hpp"
#include "base/runtime/queue_loop.hpp"
#include "base/runtime/serial_queue.hpp"
#include "base/runtime/sized_thread.hpp"
#include "capture/audio/capture_permission.hpp"
#include "capture/sounds/sounds.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/lexicon_init.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/hotkey/bindings.hpp"
#include "input/hotkey/listener.hpp"
#include "input/permissions/permissions.hpp"
#include "persist/cloud_keys/cloud_keys.hpp"
#include "persist/settings/settings_access.hpp"
#include "persist/settings/settings_file.hpp"
#include "persist/state/history.hpp"
#include "persist/state/runtime_state.hpp"
#include "platform/linux/linux_app_presence.hpp"
#include "platform/platform.hpp"
#include "polish/local_llm/engine.hpp"
#include "polish/local_llm/files.hpp"
#include "speech/local_stt/registry.hpp"
#include "voxquill/build_stamp.hpp"
#include "voxquill/lexicon.hpp"

namespace shell {
namespace {
state::SharedRuntimeState g_runtime;

// The plain threads start-up starts (model loaders, the capture status): detached, counted so that a
// smoke run can give them a bounded moment before it exits.
class StartupThreads {
 public:
  void start(std::function<void()> body, std::string_view what) {
    {
      std::lock_guard lock(mu_);
      ++running_;
    }
    dictation_pipeline::spawn_detached_or_die(
        [this, body = std::move(body)] {
          body();
          std::lock_guard lock(mu_);
          --running_;
          cv_.notify_all();
        },
        what);
  }
  void wait_all(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return running_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
};
// Never destroyed: its threads may outlive start-up.
StartupThreads& g_threads = *new StartupThreads;

// The report's "accessibility" entry is the JSON value false (a missing or non-boolean entry asks nothing).
bool accessibility_refused(const vq::json::Value& report) {
  if (!report.is_object()) return false;
  const auto entry = report.find("accessibility");
  return entry != report.end() && entry->is_boolean() && !entry->get<bool>();
}

std::vector<std::function<void(commands::CommandTable&)>>& registrars() {
  static auto* list = new std::vector<std::function<void(commands::CommandTable&)>>;
  return *list;
}

// The bridge of the windows' pages, made before start-up stores the handle that carries it; never destroyed
// (the pool's answers may come while the process ends).
std::shared_ptr<bridge::WebBridge> make_bridge(platform::DesktopShell& desktop,
                                               const commands::CommandTable& table) {
  bridge::WebBridge::Deps deps;
  deps.desktop = &desktop;
  deps.table = &table;
  deps.spawn = commands::process_spawner();
  deps.context = [](const std::string& window) { return commands::process_context(g_runtime, window); };
  deps.loop = &runtime::main_queue();
  // The main window's close (the window manager's close button, WM_DELETE_WINDOW) only hides it and drops
  // its task-bar entry; the process runs on in the tray.
  deps.window_event = [](const platform::WindowEvent& e) {
    if (e.kind != platform::WindowEventKind::CloseRequested || e.label != main_window::LABEL) return;
    platform::Platform* p = platform::current();
    if (!p) return;
    if (auto hidden = main_window::hide_main_window(
            {&p->desktop_shell(), &p->app_presence(), &settings::USER_SETTINGS, app::app_handle()});
        !hidden)
      logging::error("could not hide the main window: " + hidden.error().message());
  };
  return std::make_shared<bridge::WebBridge>(std::move(deps));
}

// The views and the windows: the main window (unless started hidden) and the panels, hidden.
void make_windows(const StartupOptions& opts, const app_context::AppContext& context,
                  platform::DesktopShell& desktop, bridge::WebBridge& web, const app::AppHandle& app) {
  platform::WebSetup setup;
  const app_context::PackedSite* site = context.site;
  setup.source = [site](std::string_view path) { return app_context::page_response(site, path); };
  setup.bridge_script = bridge::bridge_script();
  if (app.data_dir) setup.data_dir = *app.data_dir / "webview";
  setup.automation = opts.automation;
  setup.devtools = VOXQUILL_DEVTOOLS != 0;  // the web inspector in debug builds (CMake sets it)
  if (auto r = desktop.set_up_web(std::move(setup)); !r) {
    logging::error("no windows: " + r.error().message());
    return;
  }
  web.attach();
  // The overlay's page answers correction reviews while it is loaded.
  bridge::add_window_listener(overlay_panel::follow_review_view);
  if (!site) logging::error("this build carries no pages");
  for (platform::WindowLayout layout : context.windows) {
    if (layout.label != "main" && layout.label != "overlay" && layout.label != "notice") continue;
    // The main window starts unmapped; the end of start-up shows it (unless --hidden), so nothing flashes.
    if (layout.label == "main") layout.visible = false;
    if (auto r = desktop.create_window(layout); !r)
      logging::error("window " + layout.label + ": " + r.error().message());
  }
  // The overlay pill: the native panel in place of the headless one, placed, then hidden until a dictation.
  overlay_panel::PanelDeps deps;
  deps.desktop = &desktop;
  deps.queue = &runtime::main_queue();
  deps.app = &app;
  deps.dbg = [](std::string_view line) { logging::dbg_log(line); };
  deps.pointer_poll = opts.backend == platform::Backend::Sim;  // X routes each click by the input shape
  auto panel = std::make_shared<overlay_panel::OverlayPanel>(std::move(deps));
  overlay_panel::install(panel);
  if (desktop.window(overlay_panel::OVERLAY_LABEL)) panel->attach_native();
  panel->post_position(540, 210);
  overlay::hide_overlay(&app);
  logging::info("windows open");
}

// The panels' and the main window's behaviour over the windows just made.
void install_window_parts(platform::Platform& p, const app::AppHandle* app) {
  platform::DesktopShell& desktop = p.desktop_shell();
  if (auto card = notice::create(desktop, runtime::main_queue(), app); !card)
    logging::error("Warning: could not create notice window: " + card.error().message());
  main_window::WindowLayer layer;
  // On Linux the presence role keeps the wish and the pending activation for the window to apply.
  if (auto* linux_presence = dynamic_cast<platform::LinuxAppPresence*>(&p.app_presence())) {
    layer.policy = [linux_presence] { return linux_presence->activation_policy(); };
    layer.take_activation = [linux_presence] { return linux_presence->take_activation_request(); };
  }
  // The translation window, made at the first session start; live translation and the main window post to it.
  translate_window::install_process_window(desktop, runtime::main_queue(), app);
  layer.hide_translate_window = [app] { translate_window::hide_translate_window(app); };
  main_window::install_window_layer(std::move(layer));
}

// The end of the windows' start-up: with --hidden the main window stays unmapped and the application keeps
// out of the task bar; otherwise the main window comes up as a shown one does, with the task-bar entry the
// settings ask for.
void show_or_keep_hidden(const StartupOptions& opts, platform::Platform& p, const app::AppHandle* app) {
  platform::DesktopShell& desktop = p.desktop_shell();
  if (opts.hidden) {
    if (desktop.window(main_window::LABEL)) (void)desktop.hide(main_window::LABEL);
    p.app_presence().set_activation_policy(platform::ActivationPolicy::Accessory);
    return;
  }
  main_window::show_main_window({&desktop, &p.app_presence(), &settings::USER_SETTINGS, app});
}

// Which on-device models start-up found on disk (the speech models were checked before).
ModelsOnDisk models_on_disk(const app::AppHandle* app) {
  ModelsOnDisk m;
  m.speech = [](std::string_view id) {
    const auto engine = local_stt::Engine::from_id(id);
    if (!engine) return false;
    const auto kind = local_stt::status(*engine).kind;
    return kind != model_state::ModelState::Kind::NotInstalled &&
           kind != model_state::ModelState::Kind::Downloading;
  };
  m.text = [app](std::string_view id) {
    const auto installed = local_llm::download::installed_variants(app);
    const auto variant = llm_variant::LlmVariant::from_id(id);
    if (!variant) return !installed.empty();
    return std::find(installed.begin(), installed.end(), *variant) != installed.end();
  };
  return m;
}

// Sets the data folder's mode to 0700 (the folder a link names, when it is one): the permission bits it had
// when they changed, nothing when it was private already; the system error when it is not a folder or cannot
// be changed (another user's folder).
vq::Result<std::optional<mode_t>> make_dir_private(const std::filesystem::path& dir) {
  file_io::unique_fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return vq::fail(vq::Error::from_errno(errno, dir.string()));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return vq::fail(vq::Error::from_errno(errno, dir.string()));
  const mode_t bits = st.st_mode & 07777;
  if (bits == 0700) return std::optional<mode_t>();
  if (::fchmod(fd.get(), 0700) != 0) return vq::fail(vq::Error::from_errno(errno, dir.string()));
  return std::optional<mode_t>(bits);
}

// The folder of the running program: resources are looked up beside it.
std::optional<std::filesystem::path> program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}
}  // namespace

StartupOptions StartupOptions::from_process(int argc, char** argv) {
  StartupOptions o;
  o.smoke = paths::process_env("VOXQUILL_SMOKE").has_value();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hidden") == 0) o.hidden = true;
    if (std::strcmp(argv[i], "--automation") == 0) o.automation = true;
  }
  auto b = platform::backend_from_setting(paths::process_env("VOXQUILL_PLATFORM"));
  if (b) {
    o.backend = *b;
  } else {
    o.platform_error = b.error().message();
  }
  return o;
}

namespace {

// One start-up as its steps run: the options, and what each step leaves for the next.
struct StartupRun {
  explicit StartupRun(const StartupOptions& opts) : opts(opts) {}

  const StartupOptions& opts;
  const commands::CommandTable* table = nullptr;
  app_context::AppContext context;
  app::AppHandle handle;
  std::shared_ptr<bridge::WebBridge> web;
  const app::AppHandle* app_ptr = nullptr;
  std::optional<std::filesystem::path> settings_file;
  DictationEngines dictation;
  bool onboarded = false;
  runtime::BlockingFuture<void> lexicon_load;

  vq::Result<void> build_table_and_context();
  std::optional<Launch> check_instance();
  std::optional<Launch> prepare_data_folder();
  void install_app_handle();
  void load_settings();
  void start_loaders();
  void check_permissions();
  void prepare_dictation();
  vq::Result<void> open_windows();
  vq::Result<void> set_up_tray();
  void start_services();
  void start_desktop_watches();
};

// The command table, the application context and the platform.
vq::Result<void> StartupRun::build_table_and_context() {
  // The table the windows' pages reach; never destroyed, since calls may still run while the process exits.
  auto built_table = std::make_unique<commands::CommandTable>(opts.command_table());
  for (const auto& add : registrars()) add(*built_table);
  VQ_TRY_VOID(built_table->check());
  table = built_table.release();
  logging::info("Voxquill starting (platform " + std::string(platform::backend_name(opts.backend)) +
                (opts.smoke ? ", smoke mode" : "") + (opts.hidden ? ", hidden" : "") + ")");
  VQ_TRY(built_context,
         build_context_on_thread([] { return app_context::build_app_context(app_context::packed_site()); }));
  context = std::move(built_context);
  platform::install(shell::make_platform(opts.backend));
  platform::bound_allocator();  // before the work's threads allocate
  return {};
}

// The display, and one instance per session: how this launch ends when it goes no further.
std::optional<Launch> StartupRun::check_instance() {
  // The desktop draws on this thread, whose loop later serves the main queue (run_until_quit); a smoke run
  // has no loop, so its desktop work keeps to a thread of its own.
  if (opts.smoke) return std::nullopt;
  if (auto ui = platform::current()->desktop_shell().take_ui_thread(); !ui) {
    logging::error("Voxquill needs an X display: " + ui.error().message());
    return Launch::NoDisplay;
  }
  // One instance per session: a later launch goes to the one that runs (shown unless --hidden). Tests
  // that drive the views run their own instances side by side.
  if (!opts.automation) {
    auto claimed = platform::current()->desktop_shell().claim_instance(
        APP_ID, !opts.hidden, [] { on_later_launch(*platform::current(), runtime::real_clock()); });
    if (!claimed) {
      logging::error("no one-instance check on the session bus (the data folder's lock decides): " +
                     claimed.error().message());
    } else if (!*claimed) {
      logging::info(opts.hidden ? "Voxquill runs already" : "Voxquill runs already: its main window opens");
      return Launch::HandedOver;
    }
  }
  // What start-up posts to the main queue runs on this thread once its loop serves the queue.
  runtime::main_queue().hold_for_loop();
  return std::nullopt;
}

// The data folder, private, and one instance per data folder: how this launch ends when it goes no further.
std::optional<Launch> StartupRun::prepare_data_folder() {
  handle.data_dir = paths::app_data_dir_from_env();
  if (handle.data_dir) {
    if (paths::create_private_dirs(*handle.data_dir)) {
      logging::info("data folder " + handle.data_dir->string());
      // An existing folder too: what it holds (the views' storage, models, icons) is the user's alone.
      if (auto made = make_dir_private(*handle.data_dir); !made) {
        logging::error("could not make the data folder private: " + made.error().message());
      } else if (*made) {
        char was[8];
        std::snprintf(was, sizeof was, "%04o", static_cast<unsigned>(**made));
        logging::info("data folder made private (mode 0700; it was " + std::string(was) + ")");
      }
    } else {
      logging::error("could not create the data folder " + handle.data_dir->string());
    }
  } else {
    logging::error("no data folder: neither HOME nor XDG_DATA_HOME is set");
  }
  // One instance per data folder, also when the bus could not hand this launch over. A program driven by
  // WebDriver runs beside the others, as on the bus.
  if (handle.data_dir && !opts.automation && lock_data_folder(*handle.data_dir) == FolderLock::Taken) {
    logging::error("Voxquill runs already with the data folder " + handle.data_dir->string() +
                   " and did not answer this launch: this one ends (quit or end the other first)");
    return Launch::AlreadyRunning;
  }
  return std::nullopt;
}

// The application handle with its resources, the runtime state and the windows' bridge.
void StartupRun::install_app_handle() {
  handle.resource_dir = program_dir();
  g_runtime = state::make_runtime_state();
  web = make_bridge(platform::current()->desktop_shell(), *table);
  handle.emitter = web;
  app::set_app_handle(std::move(handle));
  app_ptr = app::app_handle();
  for (const std::string& line : http::refused_overrides(paths::process_env)) logging::error(line);
}

// Settings and history; the first start leaves the default settings on disk for the user to edit.
void StartupRun::load_settings() {
  settings_file = settings::settings_path(app_ptr);
  settings::UserSettings loaded = settings::load_settings_from_disk();
  if (settings_file && !std::filesystem::exists(*settings_file)) {
    if (auto saved = settings::save_settings_to_disk(settings_file, loaded); !saved)
      logging::error("could not write the default settings: " + saved.error().message());
  }
  {
    auto rt = g_runtime->lock();
    rt->config = loaded.audio;
    rt->activities = state::load_activities_from_disk();
  }
  dictation = dictation_engines(loaded);
  const settings::GeneralSettings general = loaded.general;
  settings::install_user_settings(std::move(loaded));
  logging::info("settings loaded");
  if (!opts.smoke) settings::apply_general_settings(general);
}

// The models load on threads of their own; nothing here waits for them.
void StartupRun::start_loaders() {
  check_speech_models(app_ptr);
  for (local_stt::Engine engine :
       preload_list(dictation.engine, [](local_stt::Engine e) { return local_stt::live_engine(e); })) {
    g_threads.start(
        [app = app_ptr, engine] {
          load_speech_model_if_downloaded(app, engine);
          platform::release_free_memory();
        },
        "speech-loader");
  }
  local_llm::check_model(app_ptr);
  g_threads.start(
      [app = app_ptr] {
        load_text_model_if_downloaded(app);
        platform::release_free_memory();
      },
      "text-loader");
}

// The native bridge, the capture status and the permissions; accessibility is asked for again once the
// user is onboarded.
void StartupRun::check_permissions() {
  logging::dbg_log("APP-START build=" + build_stamp());
  // The native bridge: the system-audio tap and the capture permission reach the back end through it.
  install_native_bridge();
  g_threads.start([] { logging::dbg_log(audio_capture_status_line(audio::capture_permission_status())); },
                  "capture-status");
  const vq::json::Value report =
      permissions::report_json(permissions::permissions_status(platform::current()));
  logging::dbg_log("PERM " + vq::json::to_compact(report));
  onboarded = settings::with_settings([](const settings::UserSettings& s) { return s.general.onboarded; });
  if (onboarded && !opts.smoke && accessibility_refused(report))
    permissions::request_ax_permission(platform::current());
}

// The lexicon, the cue sounds and the dictation's flags and hooks.
void StartupRun::prepare_dictation() {
  lexicon_load = dictation_pipeline::init_lexicon(*app_ptr, [] { return settings::lexicon_user_config(); });
  // The cue sounds: the folder the build puts beside the program.
  if (const auto& res = app_ptr->resource_dir) sounds::set_cue_dir(sounds::locate_cue_dir(*res));

  dictation_pipeline::STOP_ATOMIC.store(false);
  dictation_pipeline::set_current_mode(dictation_pipeline::Mode::Input);
  dictation_pipeline::PREWARM_CANCEL.store(false);
  dictation_pipeline::PREWARM_GO.store(false);
  dictation_pipeline::PREWARM_ACTIVE.store(false);
  dictation_pipeline::RECORDING_CANCELLED.store(false);
  install_process_hooks();
}

// The overlay pill (made, placed and hidden), the notice card and the main window, unmapped; the tray, the
// icon, then the main window shown unless started hidden.
vq::Result<void> StartupRun::open_windows() {
  make_windows(opts, context, platform::current()->desktop_shell(), *web, *app_ptr);
  install_window_parts(*platform::current(), app_ptr);
  VQ_TRY_VOID(set_up_tray());
  // Our own icon for every window of ours (the window manager's and the task bar's).
  if (auto icon = platform::current()->app_presence().set_application_icon(application_icon()); !icon)
    logging::info("no application icon: " + icon.error().message());
  show_or_keep_hidden(opts, *platform::current(), app_ptr);
  return {};
}

// The tray icon and its menu; without a display there is none to show (said once, start-up goes on). Any
// other failure ends start-up here, before the main window is shown.
vq::Result<void> StartupRun::set_up_tray() {
  platform::Platform* p = platform::current();
  if (!p) return {};
  const main_window::Env main{&p->desktop_shell(), &p->app_presence(), &settings::USER_SETTINGS, app_ptr};
  tray::TrayActions actions =
      tray::process_actions(app_ptr, g_runtime, [main] { main_window::show_main_window(main); });
  actions.quit = [] { request_quit(); };
  actions.open_settings = [main] { main_window::open_settings_section(main, "general"); };
  auto made = tray::setup_tray(tray::process_tray_env(p->tray_icon(), std::move(actions)));
  if (!made && made.error().kind() != vq::ErrorKind::unavailable) return vq::fail(made.error());
  if (!made) logging::info("no tray icon: " + made.error().message());
  return {};
}

// The key check, then the microphone check and the desktop's watches; a smoke run gives the background
// work a moment instead.
void StartupRun::start_services() {
  if (!onboarded) logging::info(dictation_locked_line(!opts.hidden, settings_file));
  // The keyring may answer slowly (a locked collection): asked on a thread of its own, outside the settings
  // lock.
  g_threads.start(
      [app = app_ptr] {
        const settings::UserSettings now =
            settings::with_settings([](const settings::UserSettings& s) { return s; });
        logging::info(engine_keys_line(
            now, [](std::string_view provider) { return cloud_keys::cloud_key_status(provider); },
            models_on_disk(app)));
      },
      "key-check");
  if (!opts.smoke) {
    // A desktop without a microphone answers slowly (a sound server that is not there); the line follows.
    g_threads.start(
        [] {
          platform::Platform* p = platform::current();
          if (p && !p->audio_input().default_device()) logging::info(no_microphone_line());
        },
        "mic-check");
    start_desktop_watches();
  } else {
    // Give the background work a moment so a smoke run shows its outcome in the log.
    (void)lexicon_load.wait_for(std::chrono::seconds(2));
    g_threads.wait_all(std::chrono::seconds(2));
  }
}

// The hot keys, unless the desktop cannot give them, and the session monitor.
void StartupRun::start_desktop_watches() {
  const auto no_hotkeys =
      opts.backend == platform::Backend::Linux ? hotkeys_unavailable(paths::process_env) : std::nullopt;
  if (no_hotkeys) {
    logging::info(*no_hotkeys);
  } else {
    hotkey::refresh_translate_hotkey();
    hotkey::refresh_input_hotkey();
    hotkey::start_default_hotkey_listener(app_ptr, g_runtime);
    logging::info("hot keys on");
  }
  // A screen lock, a sleep or a switch to another user cancels a dictation.
  if (auto monitor =
          session::start_session_monitor(platform::current()->session_notifications(), app_ptr, g_runtime,
                                         dictation_pipeline::control::cancel_active_recording);
      !monitor) {
    logging::error("no session monitor: " + monitor.error().message());
  } else {
    logging::info("session monitor on");
  }
}

}  // namespace

vq::Result<Launch> run_startup(const StartupOptions& opts) {
  if (!opts.platform_error.empty()) return vq::fail(opts.platform_error);
  StartupRun run(opts);
  VQ_TRY_VOID(run.build_table_and_context());
  if (auto ended = run.check_instance()) return *ended;
  if (auto ended = run.prepare_data_folder()) return *ended;
  run.install_app_handle();
  run.load_settings();
  run.start_loaders();
  run.check_permissions();
  run.prepare_dictation();
  VQ_TRY_VOID(run.open_windows());
  run.start_services();
  logging::info("start-up complete");
  return Launch::Running;
}

namespace {
sigset_t quit_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}
}  // namespace

vq::Result<app_context::AppContext> build_context_on_thread(
    const std::function<vq::Result<app_context::AppContext>()>& build) {
  constexpr std::size_t STACK = 8 * 1024 * 1024;
  std::optional<vq::Result<app_context::AppContext>> built;
  const runtime::SizedRun run = runtime::run_with_stack("context-build", STACK, [&] { built = build(); });
  const std::string failed = "the generated application context failed during creation: ";
  switch (run.end) {
    case runtime::SizedRun::End::NotStarted:
      return vq::fail("unable to create thread with 8MiB stack (" + run.what + ")");
    case runtime::SizedRun::End::Threw:
      return vq::fail(failed + run.what);
    case runtime::SizedRun::End::Finished:
      break;
  }
  if (!built) return vq::fail(failed + "it gave no result");
  if (!*built) return vq::fail(failed + built->error().message());
  return std::move(**built);
}

bool add_command_registrar(std::function<void(commands::CommandTable&)> registrar) {
  registrars().push_back(std::move(registrar));
  return true;
}

void request_quit() { kill(getpid(), SIGTERM); }

void block_quit_signals() {
  runtime::catch_quit_signals();
  const sigset_t set = quit_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int run_until_quit() {
  block_quit_signals();
  platform::Platform* p = platform::current();
  runtime::SerialQueue& main = runtime::main_queue();
  // Never destroyed: the quit signal's thread may still reach them while the process ends.
  static runtime::QueueLoop& plain = *new runtime::QueueLoop;
  platform::DesktopShell* desktop = p ? &p->desktop_shell() : nullptr;
  runtime::on_quit_signal([desktop] {
    logging::info("quitting");
    if (desktop) desktop->quit_loop();
    plain.quit();
  });
  // The desktop's loop serves the main queue on this thread; a desktop without a loop of its own leaves that
  // to the plain loop.
  const platform::LoopWork work{
      [&main](std::function<void()> wake) { main.hand_over_to_loop(std::move(wake)); },
      [&main] { return main.run_ready(); }};
  if (!desktop || !desktop->run_loop(work)) plain.run(main);
  // What we serve on the clipboard (a dictation left there) goes to a clipboard manager before we go.
  if (platform::Platform* p = platform::current()) p->pasteboard().hand_over_at_exit();
  return 0;
}

}  // namespace shell
