// Wires the dictation flow of the running process: the recording session that a started dictation runs,
// the final stage with its closing step, and the dismissal of an open correction review that a cancel
// makes. Start-up calls it once, beside `fill_control_hooks`; after both a hold of the dictation key
// dictates. The control's speech-output stop and media gate are the process's own from the start.
#pragma once

#include <functional>

namespace dictation_pipeline {
struct SessionEnv;
struct FinalStageEnv;
struct HandOver;
}  // namespace dictation_pipeline

namespace dictation_flow {

// Installs the process's recording session, final stage, closing step and review dismissal.
void install_dictation_flow();

// Changes to the running system's environments, applied to each as a dictation builds it (tests script
// the engines and the clock this way and keep everything else real).
struct FlowAdjustments {
  std::function<void(dictation_pipeline::SessionEnv& env)> session;
  std::function<void(dictation_pipeline::FinalStageEnv& env, const dictation_pipeline::HandOver& handover)>
      final_stage;
};
void install_dictation_flow(FlowAdjustments adjust);

}  // namespace dictation_flow
