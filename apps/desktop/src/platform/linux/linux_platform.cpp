// The real desktop on Linux. Roles are filled in as their subsystems arrive.
#include "platform/linux/linux_platform.hpp"

#include <malloc.h>

#include "platform/linux/gtk/linux_desktop_shell.hpp"
#include "platform/linux/linux_accessibility.hpp"
#include "platform/linux/linux_app_presence.hpp"
#include "platform/linux/linux_app_registry.hpp"
#include "platform/linux/linux_audio.hpp"
#include "platform/linux/linux_keys.hpp"
#include "platform/linux/linux_login_item.hpp"
#include "platform/linux/linux_media.hpp"
#include "platform/linux/linux_pasteboard.hpp"
#include "platform/linux/linux_performance_cores.hpp"
#include "platform/linux/linux_permissions.hpp"
#include "platform/linux/linux_playback_level.hpp"
#include "platform/linux/linux_secret_store.hpp"
#include "platform/linux/linux_session_notifications.hpp"
#include "platform/linux/linux_speech.hpp"
#include "platform/linux/linux_system_audio.hpp"
#include "platform/linux/linux_tray_icon.hpp"
#include "platform/linux/x11/linux_event_tap.hpp"
#include "platform/linux/x11/linux_workspace.hpp"
#include "platform/linux/x11/primary_selection.hpp"

namespace platform {
namespace {
// Blocks from this size on are mapped on their own (a second of 48 kHz audio is 192 KiB).
constexpr int MMAP_THRESHOLD = 256 * 1024;

class LinuxPlatform final : public Platform {
 public:
  Backend backend() const override { return Backend::Linux; }
  SecretStore& secret_store() override { return *secrets_; }
  LoginItem& login_item() override { return *login_item_; }
  AppPresence& app_presence() override { return presence_; }
  PerformanceCores& performance_cores() override { return cores_; }
  // Audio: audio input, input volume, sound player (PulseAudio, connected on first use).
  AudioInput& audio_input() override { return *audio_input_; }
  InputVolume& input_volume() override { return *input_volume_; }
  SoundPlayer& sound_player() override { return *sound_player_; }
  // Event tap and permissions (the X display is opened on first use).
  EventTap& event_tap() override { return *event_tap_; }
  Permissions& permissions() override { return *permissions_; }
  // Insertion: workspace (X display), pasteboard (GTK thread), keys (through the event tap), accessibility
  // (AT-SPI); each connects on first use.
  Workspace& workspace() override { return *workspace_; }
  Pasteboard& pasteboard() override { return *pasteboard_; }
  Keys& keys() override { return *keys_; }
  Accessibility& accessibility() override { return *accessibility_; }
  // System audio (PulseAudio monitor streams per sink input, connected on first use).
  SystemAudio& system_audio() override { return *system_audio_; }
  // Speech output: espeak-ng on its own thread, a PulseAudio playback stream and the default sink's volume
  // (connected on first use), the language by writing system.
  Synthesizer& synthesizer() override { return *synthesizer_; }
  SpeechPlayer& speech_player() override { return *speech_player_; }
  OutputVolume& output_volume() override { return *output_volume_; }
  LanguageRecognizer& language_recognizer() override { return *language_; }
  // App registry (GIO desktop entries, the GTK icon theme; nothing is opened before the first icon).
  AppRegistry& app_registry() override { return *app_registry_; }
  // Media: playback level and media (PulseAudio and the session bus, connected on first use).
  PlaybackLevel& playback_level() override { return *playback_level_; }
  Media& media() override { return *media_; }
  DesktopShell& desktop_shell() override { return *desktop_shell_; }
  TrayIcon& tray_icon() override { return *tray_icon_; }
  // The C library keeps freed heap pages; a load that grew its tables step by step leaves megabytes of them.
  void release_free_memory() override { malloc_trim(0); }
  // glibc raises its mmap threshold to the size of each mapped block freed (up to 32 MB) and its trim
  // threshold to twice that, so after the first large free, blocks of that size come from the freeing
  // thread's arena and stay resident; a fixed threshold turns both adjustments off (the trim threshold
  // stays at its 128 KiB).
  void bound_allocator() override { mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD); }
  // The session: logind on the system bus and the screen saver on the session bus (a thread of its own once
  // watched).
  SessionNotifications& session_notifications() override { return *session_; }

 private:
  std::unique_ptr<SecretStore> secrets_ = make_linux_secret_store();
  std::unique_ptr<LoginItem> login_item_ = make_linux_login_item();
  LinuxAppPresence presence_;
  LinuxPerformanceCores cores_;
  std::unique_ptr<AudioInput> audio_input_ = make_linux_audio_input();
  std::unique_ptr<InputVolume> input_volume_ = make_linux_input_volume();
  std::unique_ptr<SoundPlayer> sound_player_ = make_linux_sound_player();
  // Event tap and permissions.
  std::unique_ptr<EventTap> event_tap_ = x11::make_linux_event_tap();
  std::unique_ptr<Permissions> permissions_ = make_linux_permissions();
  // Insertion.
  std::unique_ptr<x11::LinuxWorkspace> workspace_ = x11::make_linux_workspace();
  std::unique_ptr<Pasteboard> pasteboard_ = x11::with_x11_primary(make_linux_pasteboard());
  std::unique_ptr<LinuxAccessibility> accessibility_ = make_linux_accessibility();
  std::unique_ptr<Keys> keys_ = make_linux_keys(*event_tap_, *workspace_, *accessibility_);
  std::unique_ptr<SystemAudio> system_audio_ = make_linux_system_audio();
  // Speech output.
  std::unique_ptr<Synthesizer> synthesizer_ = make_linux_synthesizer();
  std::unique_ptr<SpeechPlayer> speech_player_ = make_linux_speech_player();
  std::unique_ptr<OutputVolume> output_volume_ = make_linux_output_volume();
  std::unique_ptr<LanguageRecognizer> language_ = make_linux_language_recognizer();
  // App registry.
  std::unique_ptr<AppRegistry> app_registry_ = make_linux_app_registry();
  // Media.
  std::unique_ptr<PlaybackLevel> playback_level_ = make_linux_playback_level();
  std::unique_ptr<Media> media_ = make_linux_media();
  // Windows and views.
  std::unique_ptr<DesktopShell> desktop_shell_ = make_linux_desktop_shell();
  std::unique_ptr<TrayIcon> tray_icon_ = make_linux_tray_icon();
  std::unique_ptr<SessionNotifications> session_ = make_linux_session_notifications();
};
}  // namespace

std::unique_ptr<Platform> make_linux_platform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace platform
