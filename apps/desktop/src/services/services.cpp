#include "services/services.hpp"

#include <mutex>

namespace services {
namespace {

std::mutex g_mu;
Hooks g_hooks;

// A copy of one hook, taken under the mutex so that the call itself runs without it.
template <class F>
F hook(F Hooks::*member) {
  std::lock_guard lock(g_mu);
  return g_hooks.*member;
}

}  // namespace

void install_hooks(Hooks hooks) {
  std::lock_guard lock(g_mu);
  g_hooks = std::move(hooks);
}

void reset_hooks() { install_hooks(Hooks{}); }

void refresh_input_hotkey() {
  if (auto f = hook(&Hooks::refresh_input_hotkey)) f();
}

void refresh_translate_hotkey() {
  if (auto f = hook(&Hooks::refresh_translate_hotkey)) f();
}

void refresh_tray_menu(const app::AppHandle& handle) {
  if (auto f = hook(&Hooks::refresh_tray_menu)) f(handle);
}

WindowVisibility main_window_visibility(const app::AppHandle& handle) {
  if (auto f = hook(&Hooks::main_window_visibility)) return f(handle);
  return WindowVisibility::Absent;
}

std::optional<local_llm::LlmVariant> loaded_local_variant() {
  if (auto f = hook(&Hooks::loaded_local_variant)) return f();
  return std::nullopt;
}

}  // namespace services
