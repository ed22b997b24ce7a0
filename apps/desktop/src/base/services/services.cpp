#include "base/services/services.hpp"

#include <utility>

#include "base/runtime/hook_slot.hpp"
#include "base/services/services_testing.hpp"

namespace services {
namespace {

runtime::HookSlot<Hooks> g_hooks;

// A copy of one hook, taken under the slot's mutex so that the call itself runs without it.
template <class F>
F hook(F Hooks::*member) {
  return g_hooks.get(member);
}

}  // namespace

void install_hooks(Hooks hooks) { g_hooks.install(std::move(hooks)); }

void reset_hooks_for_tests() { g_hooks.reset(); }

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

std::optional<llm_variant::LlmVariant> loaded_local_variant() {
  if (auto f = hook(&Hooks::loaded_local_variant)) return f();
  return std::nullopt;
}

}  // namespace services
