// Start-up of the application: the steps run in a fixed order, each logged. Later subsystems add their steps
// here. Thread rules: runs on the main thread, once.
#pragma once

#include <functional>
#include <string>

#include "application/app_context/app_context.hpp"
#include "application/commands/commands.hpp"
#include "platform/platform.hpp"
#include "voxquill/result.hpp"

namespace shell {

struct StartupOptions {
  bool smoke = false;   // VOXQUILL_SMOKE present: no login item, no prompts, no hot keys, no session monitor
  bool hidden = false;  // --hidden: start without the main window
  bool automation = false;  // --automation: WebDriver drives the views (tests)
  platform::Backend backend = platform::Backend::Linux;
  std::string platform_error;  // a bad VOXQUILL_PLATFORM value
  // The command table the process serves; a fault of building it (a name taken twice) stops start-up.
  std::function<commands::CommandTable()> command_table = commands::default_command_table;

  static StartupOptions from_process(int argc, char** argv);
};

// How start-up ended: this process runs; another instance of the program ran already and was handed this
// launch (the process then ends with status 0); or the desktop has no display to draw on (status 1, after
// one line saying so).
enum class Launch { Running, HandedOver, NoDisplay, AlreadyRunning };

vq::Result<Launch> run_startup(const StartupOptions& opts);

// Runs `build` (the application context's build) on a thread of its own with an 8 MiB stack and waits for
// it; a thread that cannot start, a failed build and one that throws each end in the error start-up stops
// with.
vq::Result<app_context::AppContext> build_context_on_thread(
    const std::function<vq::Result<app_context::AppContext>()>& build);

// Adds commands to the table that the windows' pages reach (a fixture build's test commands); during static
// initialisation, before main.
bool add_command_registrar(std::function<void(commands::CommandTable&)> registrar);

// Catches SIGINT, SIGTERM and SIGHUP (a logout) for run_until_quit, whichever thread they reach, and blocks
// them on the calling thread (and the threads it starts later).
void block_quit_signals();
// Runs the desktop's loop on the calling (main) thread, serving the main queue there, until one of those
// signals; hands the clipboard over and returns the exit status.
int run_until_quit();
// Ends run_until_quit as a SIGTERM would (the tray's Quit).
void request_quit();

}  // namespace shell
