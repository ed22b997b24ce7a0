// What start-up says about a desktop that cannot serve a dictation, one clear line each: no X display or a
// Wayland session (global hot keys need X11, so they stay off), no sound server or microphone (a hold then
// shows noMicrophone), dictation locked until onboarding is done, and which engines of the settings can
// run with the keys at hand.
// Thread rules: pure functions of their arguments; any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/app/paths.hpp"
#include "persist/settings/user_settings.hpp"

namespace shell {

// Why the hot keys cannot run in this session, or nothing when an X11 display is there. A session whose
// type is "wayland", or that has a Wayland display without saying it is X11, counts as Wayland even when
// an X display is also offered (an X client there sees only the keys of other X clients).
std::optional<std::string> hotkeys_unavailable(const paths::EnvLookup& env);

// The line for a desktop without a microphone.
std::string no_microphone_line();

// The line for a dictation locked by onboarding. The onboarding window unlocks it: when the main window was
// shown it is on screen; started hidden, the line says where to open it and names the settings file (when
// known) that holds the flag.
std::string dictation_locked_line(bool onboarding_shown,
                                  const std::optional<std::filesystem::path>& settings_file);

// Whether a key for a cloud provider ("openai", "groq") is at hand (keyring or environment).
using KeyPresent = std::function<bool(std::string_view provider)>;

// Whether the model files of an on-device engine are at hand: the speech engine's model (by engine id,
// "sensevoice"), and the local text model (by the polish model's id: "local" for whichever variant is
// installed, or a variant id).
struct ModelsOnDisk {
  std::function<bool(std::string_view engine_id)> speech;
  std::function<bool(std::string_view text_model_id)> text;
};

// One line on the engines the settings put into effect and the keys or models they lack, so that a new
// user learns what is missing before speaking: "Speech: OpenAI, no key (set OPENAI_API_KEY or the keyring
// entry); Polish: Groq, no key: rule polish only", "Speech: on this computer, SenseVoice model not
// downloaded". Never the key itself.
std::string engine_keys_line(const settings::UserSettings& s, const KeyPresent& key_present,
                             const ModelsOnDisk& models);

}  // namespace shell
