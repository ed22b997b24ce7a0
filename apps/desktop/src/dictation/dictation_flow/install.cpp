#include "dictation/dictation_flow/install.hpp"

#include <memory>
#include <utility>

#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_flow/correction_review.hpp"
#include "dictation/dictation_flow/final_stage.hpp"
#include "dictation/dictation_flow/handover.hpp"
#include "dictation/dictation_flow/install_testing.hpp"
#include "dictation/dictation_flow/recording_session.hpp"

namespace dictation_flow {

namespace dp = dictation_pipeline;

void install_dictation_flow() { install_dictation_flow({}); }

void install_dictation_flow(FlowAdjustments adjust) {
  auto shared = std::make_shared<const FlowAdjustments>(std::move(adjust));
  dp::install_recording_session([shared](const app::AppHandle* handle, const state::SharedRuntimeState& state,
                                         uint64_t session, audio::ContinuousRecorder recorder,
                                         std::optional<input_target::InputTarget> target) {
    dp::SessionEnv env = dp::SessionEnv::process();
    if (shared->session) shared->session(env);
    dp::run_recording_session(handle, state, session, std::move(recorder), std::move(target), env);
  });
  dp::install_finish_dictation({[shared](dp::HandOver& handover) {
                                  dp::FinalStageEnv env = dp::FinalStageEnv::process(handover);
                                  if (shared->final_stage) shared->final_stage(env, handover);
                                  return dp::finish_dictation(handover, env);
                                },
                                dp::close_dictation});
  dp::ControlRoles roles;
  roles.dismiss_review = dp::dismiss_correction_review;
  roles.abandon_transcription = dp::abandon_transcriptions;
  dp::update_control_roles(roles);
}

void reset_dictation_flow_for_tests() {
  dp::install_recording_session({});
  dp::install_finish_dictation({});
  dp::ControlRoles roles;
  roles.dismiss_review = [] { return false; };
  roles.abandon_transcription = [] {};
  dp::update_control_roles(roles);
}

}  // namespace dictation_flow
