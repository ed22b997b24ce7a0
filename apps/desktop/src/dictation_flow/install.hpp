// Wires the dictation flow of the running process: the recording session that a started dictation runs,
// the final stage with its closing step, and the control's speech-output stop and media gate. Start-up
// calls it once, beside `fill_control_hooks`; after both a hold of the dictation key dictates.
#pragma once

namespace dictation_flow {

// Installs the process's recording session, final stage, closing step and control roles.
void install_dictation_flow();

}  // namespace dictation_flow
