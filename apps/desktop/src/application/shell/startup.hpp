// Start-up of the application: the steps run in a fixed order, each logged. Later subsystems add their steps
// here. Thread rules: runs on the main thread, once.
#pragma once

#include <string>

#include "platform/platform.hpp"
#include "voxquill/result.hpp"

namespace shell {

struct StartupOptions {
  bool smoke = false;  // VOXQUILL_SMOKE present: no login item, no prompts, no listeners; exit after start-up
  bool hidden = false;  // --hidden: start without the main window
  platform::Backend backend = platform::Backend::Linux;
  std::string platform_error;  // a bad VOXQUILL_PLATFORM value

  static StartupOptions from_process(int argc, char** argv);
};

vq::Result<void> run_startup(const StartupOptions& opts);

// Blocks SIGINT and SIGTERM on the calling thread (and the threads it starts later).
void block_quit_signals();
// Blocks until SIGINT or SIGTERM; returns the exit status.
int run_until_quit();
// Ends run_until_quit as a SIGTERM would (the tray's Quit).
void request_quit();

}  // namespace shell
