// The real desktop on Linux. Roles are filled in as their subsystems arrive.
#include "platform/linux/linux_platform.hpp"
#include "platform/linux/linux_app_presence.hpp"
#include "platform/linux/linux_audio.hpp"
#include "platform/linux/linux_login_item.hpp"
#include "platform/linux/linux_performance_cores.hpp"
#include "platform/linux/linux_secret_store.hpp"
#include "platform/linux/linux_system_audio.hpp"

namespace platform {
namespace {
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
  // System audio (PulseAudio monitor streams per sink input, connected on first use).
  SystemAudio& system_audio() override { return *system_audio_; }

 private:
  std::unique_ptr<SecretStore> secrets_ = make_linux_secret_store();
  std::unique_ptr<LoginItem> login_item_ = make_linux_login_item();
  LinuxAppPresence presence_;
  LinuxPerformanceCores cores_;
  std::unique_ptr<AudioInput> audio_input_ = make_linux_audio_input();
  std::unique_ptr<InputVolume> input_volume_ = make_linux_input_volume();
  std::unique_ptr<SoundPlayer> sound_player_ = make_linux_sound_player();
  std::unique_ptr<SystemAudio> system_audio_ = make_linux_system_audio();
};
}  // namespace

std::unique_ptr<Platform> make_linux_platform() { return std::make_unique<LinuxPlatform>(); }

}  // namespace platform
