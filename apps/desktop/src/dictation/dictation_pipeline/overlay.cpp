#include "dictation/dictation_pipeline/overlay.hpp"

#include <mutex>
#include <string>
#include <utility>

#include "base/app/events.hpp"
#include "dictation/dictation_pipeline/flow_env.hpp"
#include "dictation/dictation_pipeline/overlay_testing.hpp"

namespace overlay {

std::atomic<uint64_t> OVERLAY_HIDE_GEN{0};

uint64_t hide_generation() { return OVERLAY_HIDE_GEN.load(std::memory_order_acquire); }

void HeadlessPanel::post_show_step(const app::AppHandle*) {
  shows_.fetch_add(1);
  visible_.store(true);
}

void HeadlessPanel::hide(const app::AppHandle*) {
  hides_.fetch_add(1);
  visible_.store(false);
}

namespace {

std::mutex g_mu;
std::shared_ptr<Panel> g_panel = std::make_shared<HeadlessPanel>();

std::shared_ptr<Panel> panel() {
  std::lock_guard lock(g_mu);
  return g_panel;
}

bool busy(state::ListeningStatus s) {
  return s == state::ListeningStatus::Listening || s == state::ListeningStatus::Processing ||
         s == state::ListeningStatus::Stopping;
}

}  // namespace

void install_panel(std::shared_ptr<Panel> p) {
  if (!p) return;
  std::lock_guard lock(g_mu);
  g_panel = std::move(p);
}

std::shared_ptr<HeadlessPanel> reset_panel_for_tests() {
  auto headless = std::make_shared<HeadlessPanel>();
  std::lock_guard lock(g_mu);
  g_panel = headless;
  return headless;
}

void show_overlay(const app::AppHandle* handle) {
  OVERLAY_HIDE_GEN.fetch_add(1, std::memory_order_acq_rel);
  panel()->post_show_step(handle);
}

void hide_overlay(const app::AppHandle* handle) { panel()->hide(handle); }

uint64_t overlay_warmup_show(const app::AppHandle* handle) {
  (void)app::emit_to_all(handle, OVERLAY_WARMUP_EVENT, true);
  show_overlay(handle);
  return hide_generation();
}

void overlay_warmup_hide(const app::AppHandle* handle, uint64_t shown) {
  (void)app::emit_to_all(handle, OVERLAY_WARMUP_EVENT, false);
  // A tap's "too-short" hint comes while the warm start is still winding down: its pill stays.
  if (hide_generation() == shown) hide_overlay(handle);
}

void show_overlay_hint(const app::AppHandle* handle, const state::SharedRuntimeState& state,
                       std::string_view hint) {
  const dictation_pipeline::FlowEnv env = dictation_pipeline::flow_env();
  env.dbg("HINT " + std::string(hint));
  if (hint != HINT_TOO_SHORT) {
    (void)app::emit_to_all(handle, OVERLAY_HINT_EVENT, std::string(hint));
    return;
  }
  if (!state) return;
  auto guard = state->lock();
  const uint64_t gen = hide_generation();
  // Never over a running dictation, nor over a failure that is still on screen.
  if (busy(guard->status) || guard->failure_overlay_gen == gen) return;
  (void)app::emit_to_all(handle, OVERLAY_HINT_EVENT, std::string(HINT_TOO_SHORT));
  (void)app::emit_to_all(handle, MIC_READY_EVENT, true);
  OVERLAY_HIDE_GEN.fetch_add(1, std::memory_order_acq_rel);
  panel()->post_show_step(handle);
  const uint64_t shown = hide_generation();
  env.timers->post_after(HINT_VISIBLE, [handle, state, shown] {
    auto later = state->lock();
    if (!busy(later->status) && hide_generation() == shown) hide_overlay(handle);
  });
}

}  // namespace overlay
