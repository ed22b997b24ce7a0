// The simulated desktop as one platform, for tests and headless runs. Built by the shell's platform choice
// and by test fixtures; the back end never names it. Tests reach each simulated role through the typed
// accessors below (the control surface: planting items, making calls fail, reading recorded calls) instead
// of casting the role interfaces.
// Thread rules: as each simulated role states; the platform object itself is immutable once made.
#pragma once

#include <memory>

#include "platform/platform.hpp"
#include "platform/sim/sim_app_registry.hpp"
#include "platform/sim/sim_audio.hpp"
#include "platform/sim/sim_desktop.hpp"
#include "platform/sim/sim_desktop_shell.hpp"
#include "platform/sim/sim_event_tap.hpp"
#include "platform/sim/sim_media.hpp"
#include "platform/sim/sim_performance_cores.hpp"
#include "platform/sim/sim_permissions.hpp"
#include "platform/sim/sim_presence.hpp"
#include "platform/sim/sim_secret_store.hpp"
#include "platform/sim/sim_session_notifications.hpp"
#include "platform/sim/sim_speech.hpp"
#include "platform/sim/sim_system_audio.hpp"
#include "platform/sim/sim_tray_icon.hpp"

namespace platform {

class SimPlatform final : public Platform {
 public:
  Backend backend() const override { return Backend::Sim; }
  SecretStore& secret_store() override { return secrets_; }
  LoginItem& login_item() override { return login_item_; }
  AppPresence& app_presence() override { return presence_; }
  PerformanceCores& performance_cores() override { return cores_; }
  // Audio: audio input, input volume, sound player.
  AudioInput& audio_input() override { return audio_input_; }
  InputVolume& input_volume() override { return input_volume_; }
  SoundPlayer& sound_player() override { return sound_player_; }
  SimAudioInput& sim_audio_input() { return audio_input_; }
  SimInputVolume& sim_input_volume() { return input_volume_; }
  SimSoundPlayer& sim_sound_player() { return sound_player_; }
  // System audio.
  SystemAudio& system_audio() override { return system_audio_; }
  SimSystemAudio& sim_system_audio() { return system_audio_; }
  // Speech output: synthesizer, speech player, output volume, language recognizer.
  Synthesizer& synthesizer() override { return synthesizer_; }
  SpeechPlayer& speech_player() override { return speech_player_; }
  OutputVolume& output_volume() override { return output_volume_; }
  LanguageRecognizer& language_recognizer() override { return language_; }
  SimSynthesizer& sim_synthesizer() { return synthesizer_; }
  SimSpeechPlayer& sim_speech_player() { return speech_player_; }
  SimOutputVolume& sim_output_volume() { return output_volume_; }
  SimLanguageRecognizer& sim_language_recognizer() { return language_; }
  // App registry.
  AppRegistry& app_registry() override { return app_registry_; }
  SimAppRegistry& sim_app_registry() { return app_registry_; }
  // Media: playback level and media.
  PlaybackLevel& playback_level() override { return playback_level_; }
  Media& media() override { return media_; }
  SimPlaybackLevel& sim_playback_level() { return playback_level_; }
  SimMedia& sim_media() { return media_; }
  // The windows and their views.
  DesktopShell& desktop_shell() override { return desktop_shell_; }
  SimDesktopShell& sim_desktop_shell() { return desktop_shell_; }
  // The tray.
  TrayIcon& tray_icon() override { return tray_icon_; }
  SimTrayIcon& sim_tray_icon() { return tray_icon_; }
  // The session's lock, sleep and user switch.
  SessionNotifications& session_notifications() override { return session_; }
  SimSessionNotifications& sim_session_notifications() { return session_; }

  SimSecretStore& sim_secret_store() { return secrets_; }
  SimLoginItem& sim_login_item() { return login_item_; }
  SimAppPresence& sim_app_presence() { return presence_; }
  SimPerformanceCores& sim_performance_cores() { return cores_; }

  // Event tap and permissions.
  EventTap& event_tap() override { return event_tap_; }
  Permissions& permissions() override { return permissions_; }
  SimEventTap& sim_event_tap() { return event_tap_; }
  SimPermissions& sim_permissions() { return permissions_; }

  // Insertion: workspace, pasteboard, keys and accessibility, all played by one simulated desktop.
  Workspace& workspace() override { return desktop_; }
  Pasteboard& pasteboard() override { return desktop_; }
  Keys& keys() override { return desktop_; }
  Accessibility& accessibility() override { return desktop_; }
  SimDesktop& sim_desktop() { return desktop_; }

 private:
  SimDesktopShell desktop_shell_;
  SimSecretStore secrets_;
  SimLoginItem login_item_;
  SimAppPresence presence_;
  SimPerformanceCores cores_;
  SimAudioInput audio_input_;
  SimInputVolume input_volume_;
  SimSoundPlayer sound_player_;
  // Event tap and permissions.
  SimEventTap event_tap_;
  SimPermissions permissions_;
  // Insertion.
  SimDesktop desktop_{runtime::real_clock()};
  SimSystemAudio system_audio_;
  // Speech output.
  SimSynthesizer synthesizer_;
  SimSpeechPlayer speech_player_;
  SimOutputVolume output_volume_;
  SimLanguageRecognizer language_;
  // App registry.
  SimAppRegistry app_registry_;
  // Media.
  SimPlaybackLevel playback_level_;
  SimMedia media_;
  SimTrayIcon tray_icon_;
  SimSessionNotifications session_;
};

std::unique_ptr<SimPlatform> make_sim_platform();

}  // namespace platform
