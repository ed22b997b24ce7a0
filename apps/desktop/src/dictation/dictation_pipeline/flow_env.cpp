#include "dictation/dictation_pipeline/flow_env.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/logging/dbg_log.hpp"
#include "base/runtime/thread_name.hpp"
#include "dictation/dictation_pipeline/flow_env_testing.hpp"

namespace dictation_pipeline {
namespace {

// Never destroyed: delayed steps may still be due when the process exits.
runtime::SerialQueue& process_timers() {
  static auto* queue = new runtime::SerialQueue("dictation-timers", runtime::real_clock());
  return *queue;
}

FlowEnv process_env() {
  FlowEnv env;
  env.clock = &runtime::real_clock();
  env.timers = &process_timers();
  env.dbg = [](std::string_view line) { logging::dbg_log(line); };
  env.spawn = [](std::function<void()> body) { spawn_detached_or_die(std::move(body), "dictation"); };
  return env;
}

std::mutex g_mu;
std::optional<FlowEnv> g_installed;

}  // namespace

FlowEnv flow_env() {
  {
    std::lock_guard lock(g_mu);
    if (g_installed) return *g_installed;
  }
  return process_env();
}

void install_flow_env_for_tests(FlowEnv env) {
  FlowEnv base = process_env();
  if (!env.clock) env.clock = base.clock;
  if (!env.timers) env.timers = base.timers;
  if (!env.dbg) env.dbg = std::move(base.dbg);
  if (!env.spawn) env.spawn = std::move(base.spawn);
  std::lock_guard lock(g_mu);
  g_installed = std::move(env);
}

void reset_flow_env_for_tests() {
  std::lock_guard lock(g_mu);
  g_installed.reset();
}

void spawn_detached_or_die(std::function<void()> body, std::string_view what) {
  try {
    runtime::named_thread(std::string(what), std::move(body)).detach();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "fatal: cannot start the %.*s thread: %s\n", static_cast<int>(what.size()),
                 what.data(), e.what());
    std::abort();
  }
}

}  // namespace dictation_pipeline
