#include "app/startup.hpp"

#include <signal.h>

#include <cstring>
#include <memory>

#include "app/app_handle.hpp"
#include "app/paths.hpp"
#include "logging/dbg_log.hpp"
#include "logging/logging.hpp"

namespace app {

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
  set_app_handle(std::move(handle));
  logging::dbg_log("STAGE startup platform=" + std::string(platform::backend_name(opts.backend)));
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
  return 0;
}

}  // namespace app
