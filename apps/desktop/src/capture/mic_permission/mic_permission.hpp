// The microphone permission: what the system says about this application's access to the microphone, in
// the four states of the macOS authorisation. On Linux there is no such permission: a desktop whose audio
// input names a default source counts as "authorized", one without as "notDetermined"; it is never denied.
// Thread rules: any thread; the query may block for the audio role's connection time-out.
#pragma once

#include <optional>
#include <string_view>

#include "platform/audio_input.hpp"

namespace permissions {

enum class MicPermissionStatus : uint8_t { NotDetermined = 0, Restricted = 1, Denied = 2, Authorized = 3 };

// "notDetermined", "restricted", "denied", "authorized".
std::string_view mic_permission_text(MicPermissionStatus s);
// The status for the raw authorisation value 0 to 3; anything else is restricted.
MicPermissionStatus mic_permission_from_raw(int raw);

// The status as the audio-input role answers it.
MicPermissionStatus mic_permission_status(platform::AudioInput& input);
// The same through the installed platform; "notDetermined" while none is installed.
MicPermissionStatus mic_permission_status();

// Restricted or denied: capture must not start.
constexpr bool mic_permission_blocks(MicPermissionStatus s) {
  return s == MicPermissionStatus::Restricted || s == MicPermissionStatus::Denied;
}

}  // namespace permissions
