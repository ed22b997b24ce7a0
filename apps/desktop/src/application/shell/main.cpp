// The voxquill executable. Runs the start-up steps in their order and logs each, then runs until it is asked
// to quit (the tray's Quit, SIGTERM, SIGINT or a logout's SIGHUP), in smoke mode (VOXQUILL_SMOKE set) too.
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "application/shell/env_files.hpp"
#include "application/shell/startup.hpp"
#include "base/logging/logging.hpp"
#include "persist/state/history.hpp"

int main(int argc, char** argv) {
  // The cloud keys of the environment and the .env files go to the key store, before any thread starts or
  // anything reads the environment; no process we or WebKit start inherits them.
  shell::load_process_env_files();
  shell::StartupOptions opts = shell::StartupOptions::from_process(argc, argv);
  for (const std::string& name : shell::drop_inspector_variables(opts.automation))
    logging::info(name + " removed from the environment: the views serve no inspector outside --automation");
  // SIGINT, SIGTERM and SIGHUP are blocked before any thread starts, so every thread inherits the mask and a
  // quit that arrives during start-up waits for run_until_quit instead of killing us.
  shell::block_quit_signals();
  auto started = shell::run_startup(opts);
  if (!started) {
    std::fprintf(stderr, "voxquill: %s\n", started.error().message().c_str());
    return 101;
  }
  if (*started != shell::Launch::Running) {
    std::fflush(nullptr);
    std::_Exit(*started == shell::Launch::HandedOver ? 0 : 1);
  }
  const int status = shell::run_until_quit();
  // The model loaders, the hot keys and the dictation's threads may still run: the process ends here without
  // destroying what they use. Every component has written its state when it changed it; the history's
  // writer thread may still be writing the last dictation's files.
  state::flush_history_files();
  std::fflush(nullptr);
  std::_Exit(status);
}
