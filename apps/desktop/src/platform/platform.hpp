// The platform layer: one interface per desktop role (event tap, accessibility, workspace and pasteboard,
// audio devices, speech output, system audio, keychain, login item, session notifications). Back-end modules
// include these interfaces only; the shell (shell/platform_select.hpp) and test fixtures choose a backend at
// run time:
//   linux — the real desktop (X11/XTest, AT-SPI, PulseAudio, libsecret, espeak-ng, XDG autostart);
//   sim   — a scriptable in-process desktop for tests and headless runs.
// Each role is added here as its subsystem arrives; the shared rules of a role (argument checks, time-outs)
// live in non-virtual code beside its interface, the backends implement only the OS calls.
// Thread rules: `install` once, on the main thread at start-up; `current()` from any thread afterwards; each
// role states its own rules.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/accessibility.hpp"
#include "platform/app_presence.hpp"
#include "platform/app_registry.hpp"
#include "platform/audio_input.hpp"
#include "platform/desktop_shell.hpp"
#include "platform/event_tap.hpp"
#include "platform/input_volume.hpp"
#include "platform/keys.hpp"
#include "platform/language_recognizer.hpp"
#include "platform/login_item.hpp"
#include "platform/media.hpp"
#include "platform/output_volume.hpp"
#include "platform/pasteboard.hpp"
#include "platform/performance_cores.hpp"
#include "platform/permissions.hpp"
#include "platform/playback_level.hpp"
#include "platform/secret_store.hpp"
#include "platform/session_notifications.hpp"
#include "platform/sound_player.hpp"
#include "platform/speech_player.hpp"
#include "platform/synthesizer.hpp"
#include "platform/system_audio.hpp"
#include "platform/tray_icon.hpp"
#include "platform/workspace.hpp"
#include "voxquill/result.hpp"

namespace platform {

enum class Backend { Linux, Sim };

std::string_view backend_name(Backend b);

// VOXQUILL_PLATFORM: unset or empty means linux; "linux" or "sim"; anything else is an error naming the
// value.
vq::Result<Backend> backend_from_setting(const std::optional<std::string>& value);

class Platform {
 public:
  virtual ~Platform() = default;
  virtual Backend backend() const = 0;
  // The keychain (generic password items).
  virtual SecretStore& secret_store() = 0;
  // Starting at login (with --hidden).
  virtual LoginItem& login_item() = 0;
  // The Dock icon (task-bar entry) and bringing the application to the front.
  virtual AppPresence& app_presence() = 0;
  // How many fast cores the process may use.
  virtual PerformanceCores& performance_cores() = 0;
  // Audio: the microphone (audio input), its volume (input volume) and the cue player (sound player).
  virtual AudioInput& audio_input() = 0;
  virtual InputVolume& input_volume() = 0;
  virtual SoundPlayer& sound_player() = 0;
  // Event tap and permissions: the session's keys and buttons, the poster of our own keys, and whether the
  // process may watch input and use the accessibility interface.
  virtual EventTap& event_tap() = 0;
  virtual Permissions& permissions() = 0;
  // Insertion into other applications: the frontmost application (workspace), the pasteboard, our key
  // strokes (keys) and the focused field's text (accessibility).
  virtual Workspace& workspace() = 0;
  virtual Pasteboard& pasteboard() = 0;
  virtual Keys& keys() = 0;
  virtual Accessibility& accessibility() = 0;
  // System audio: what the other applications play (the system-audio tap).
  virtual SystemAudio& system_audio() = 0;
  // Speech output: the synthesizer, its playback chain (speech player), the output volume that is lowered
  // while it speaks, and the language recognizer that picks its voice.
  virtual Synthesizer& synthesizer() = 0;
  virtual SpeechPlayer& speech_player() = 0;
  virtual OutputVolume& output_volume() = 0;
  virtual LanguageRecognizer& language_recognizer() = 0;
  // App registry: the installed applications by bundle identifier and their icons.
  virtual AppRegistry& app_registry() = 0;
  // Media: how loud other processes play (playback level), and pausing their players or muting the output
  // while a dictation runs (media).
  virtual PlaybackLevel& playback_level() = 0;
  virtual Media& media() = 0;
  // The desktop shell: the windows with their web views, the screens, the pointer and the drawing loop.
  virtual DesktopShell& desktop_shell() = 0;
  // The tray: the status icon and its menu.
  virtual TrayIcon& tray_icon() = 0;
  // The session: its screen lock, display and system sleep, and a switch to another user.
  virtual SessionNotifications& session_notifications() = 0;
  // Hands the memory that the process's allocator holds free back to the system, after work that left
  // much of it behind (a pack or a model loaded). Nothing where the system's allocator does that itself.
  virtual void release_free_memory() {}
  // Sets the allocator's limits for a process that runs for hours, once at start: a block of a few hundred
  // kilobytes or more (a segment's audio, a decode's buffers) is mapped on its own and goes back to the
  // system when it is freed, and the free space at the end of each thread's heap is returned as it grows,
  // instead of both staying with whichever of the many worker threads freed them. Nothing where the
  // system's allocator needs no such limits.
  virtual void bound_allocator() {}
};

// The platform of the running process, installed once by start-up (nullptr before). Code that is handed a
// platform explicitly does not need it; it serves the thin process-wide wrappers.
Platform* current();
// The installed platform's release_free_memory, when one is installed.
void release_free_memory();
// The installed platform's bound_allocator, when one is installed.
void bound_allocator();
// Installs the process's platform; the first installation wins and later ones are refused (false).
bool install(std::unique_ptr<Platform> p);

}  // namespace platform
