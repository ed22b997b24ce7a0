#include "shell/startup.hpp"

#include <signal.h>

#include <chrono>
#include <cstring>
#include <memory>

#include "app/app_handle.hpp"
#include "app/paths.hpp"
#include "commands/settings_commands.hpp"
#include "dictation_pipeline/lexicon_init.hpp"
#include "logging/dbg_log.hpp"
#include "logging/logging.hpp"
#include "platform/platform.hpp"
#include "settings/settings_access.hpp"
#include "settings/settings_file.hpp"
#include "shell/native_bridge.hpp"
#include "shell/platform_select.hpp"
#include "sounds/sounds.hpp"
#include "state/history.hpp"
#include "state/runtime_state.hpp"
#include "voxquill/build_stamp.hpp"
#include "voxquill/lexicon.hpp"

namespace app {
namespace {
state::SharedRuntimeState g_runtime;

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
  }
  auto b = platform::backend_from_setting(paths::process_env("VOXQUILL_PLATFORM"));
  if (b) {
    o.backend = *b;
  } else {
    o.platform_error = b.error().message();
  }
  return o;
}

vq::Result<void> run_startup(const StartupOptions& opts) {
  if (!opts.platform_error.empty()) return vq::fail(opts.platform_error);
  logging::info("VoxQuill starting (platform " + std::string(platform::backend_name(opts.backend)) +
                (opts.smoke ? ", smoke mode" : "") + (opts.hidden ? ", hidden" : "") + ")");
  platform::install(platform::make_platform(opts.backend));

  AppHandle handle;
  handle.data_dir = paths::app_data_dir_from_env();
  if (handle.data_dir) {
    if (paths::create_private_dirs(*handle.data_dir)) {
      logging::info("data folder " + handle.data_dir->string());
    } else {
      logging::error("could not create the data folder " + handle.data_dir->string());
    }
  } else {
    logging::error("no data folder: neither HOME nor XDG_DATA_HOME is set");
  }
  handle.resource_dir = program_dir();
  g_runtime = state::make_runtime_state();
  set_app_handle(std::move(handle));

  settings::UserSettings loaded = settings::load_settings_from_disk();
  {
    auto rt = g_runtime->lock();
    rt->config = loaded.audio;
    rt->activities = state::load_activities_from_disk();
  }
  const settings::GeneralSettings general = loaded.general;
  settings::install_user_settings(std::move(loaded));
  logging::info("settings loaded");
  if (!opts.smoke) settings::apply_general_settings(general);

  logging::dbg_log("STAGE startup platform=" + std::string(platform::backend_name(opts.backend)) +
                   " build=" + build_stamp());
  auto lexicon_load =
      dictation_pipeline::init_lexicon(*app_handle(), [] { return settings::lexicon_user_config(); });
  // The cue sounds: the folder the build puts beside the program.
  if (const auto& res = app_handle()->resource_dir) sounds::set_cue_dir(sounds::locate_cue_dir(*res));
  // The native bridge: the system-audio tap and the capture permission reach the back end through it.
  install_native_bridge();
  if (opts.smoke) {
    // Give the background pack load a moment so a smoke run shows its outcome in the log.
    (void)lexicon_load.wait_for(std::chrono::seconds(2));
  }
  logging::info("start-up complete");
  return {};
}

int run_until_quit() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  int sig = 0;
  sigwait(&set, &sig);
  logging::info("quitting");
  // What we serve on the clipboard (a dictation left there) goes to a clipboard manager before we go.
  if (platform::Platform* p = platform::current()) p->pasteboard().hand_over_at_exit();
  return 0;
}

}  // namespace app
