#include "translation/translate/window_calls.hpp"

#include <mutex>

#include "base/logging/dbg_log.hpp"
#include "translation/translate/window_calls_testing.hpp"

namespace translate {
namespace {

std::mutex g_calls_mu;
WindowCalls& calls() {
  static auto* c = new WindowCalls;
  return *c;
}

WindowCalls current() {
  std::lock_guard lock(g_calls_mu);
  return calls();
}

}  // namespace

void install_window_calls(WindowCalls c) {
  std::lock_guard lock(g_calls_mu);
  calls() = std::move(c);
}

void reset_window_calls_for_tests() { install_window_calls({}); }

void show_window(const app::AppHandle* app) {
  if (const auto c = current(); c.show) return c.show(app);
  logging::dbg_log("WINDOW show");
}

void close_window(const app::AppHandle* app) {
  if (const auto c = current(); c.close) return c.close(app);
  logging::dbg_log("WINDOW close");
}

void shrink_window_for_card(const app::AppHandle* app) {
  if (const auto c = current(); c.shrink_for_card) return c.shrink_for_card(app);
  logging::dbg_log("WINDOW card");
}

void hide_window(const app::AppHandle* app) {
  if (const auto c = current(); c.hide) c.hide(app);
}

void apply_view_mode(const app::AppHandle* app, ViewMode mode) {
  if (const auto c = current(); c.apply_view_mode) c.apply_view_mode(app, mode);
}

}  // namespace translate
