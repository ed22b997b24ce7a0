#include "dictation_flow/install.hpp"

#include "dictation_control/control.hpp"
#include "dictation_flow/recording_session.hpp"

namespace dictation_flow {

void install_dictation_flow() {
  dictation_pipeline::install_recording_session([](const app::AppHandle* handle,
                                                   const state::SharedRuntimeState& state, uint64_t session,
                                                   audio::ContinuousRecorder recorder,
                                                   std::optional<input_target::InputTarget> target) {
    dictation_pipeline::run_recording_session(handle, state, session, std::move(recorder), std::move(target));
  });
}

}  // namespace dictation_flow
