#include "application/commands/force_reset.hpp"

#include "base/app/events.hpp"

#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_flow/correction_review.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "input/flow_hooks/flags.hpp"
#include "translation/translate/session_seams.hpp"

namespace commands {

void force_reset(const app::AppHandle* handle, const state::SharedRuntimeState& state, media::Gate* gate) {
  dictation_pipeline::STOP_ATOMIC.store(true);
  translate::stop();
  dictation_pipeline::dismiss_correction_review();
  if (state) {
    auto st = state->lock();
    st->session += 1;
    dictation_pipeline::PREWARM_ACTIVE.store(false);
    st->stop = false;
    st->status = state::ListeningStatus::Idle;
    st->log(state::LogLevel::Info, FORCE_RESET_LOG);
    // Sent under the lock, so that no later status change can overtake it.
    app::emit_to_all(handle, state::STATUS_EVENT, vq::json::write(st->status));
  }
  overlay::hide_overlay(handle);
  if (gate) gate->resume_if_we_paused();
}

void add_force_reset_command(CommandTable& t) {
  t.add("force_reset", Mode::Sync, [](const Context& c, const Args&) {
    force_reset(c.app, c.state);
    return answer_null();
  });
}

}  // namespace commands
