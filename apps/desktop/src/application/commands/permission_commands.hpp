// The permission commands: `permissions_status` (the report; never fails), `request_ax_permission` (asks
// for accessibility trust; no result) and `request_mic_permission` (answers {"granted", "status"}: at once
// when the microphone status is already decided, without asking; otherwise after the user has answered the
// request, from a second reading of the status). All three run on the async runtime, since the probes may
// wait on the X server, the session bus or the sound server; the microphone request waits for its
// completion without holding a thread.
#pragma once

#include "application/commands/commands.hpp"

namespace commands {

// The system offers no way to ask for the microphone.
inline constexpr std::string_view MIC_REQUEST_UNAVAILABLE = "AVCaptureDevice is unavailable";
// The request ended without its completion being called.
inline constexpr std::string_view MIC_REQUEST_LOST = "Microphone permission request did not complete";

void add_permission_commands(CommandTable& table);

}  // namespace commands
