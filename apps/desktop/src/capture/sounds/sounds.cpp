#include "capture/sounds/sounds.hpp"

#include <mutex>
#include <string>
#include <system_error>

#include "capture/sounds/sounds_testing.hpp"
#include "persist/settings/settings_access.hpp"
#include "platform/platform.hpp"
#include "voxquill/unicode.hpp"

namespace sounds {
namespace {
std::mutex g_mu;
std::optional<std::filesystem::path> g_cue_dir;  // CUE_DIR
}  // namespace

bool set_cue_dir(std::filesystem::path dir) {
  std::lock_guard lock(g_mu);
  if (g_cue_dir) return false;
  g_cue_dir = std::move(dir);
  return true;
}

std::optional<std::filesystem::path> cue_dir() {
  std::lock_guard lock(g_mu);
  return g_cue_dir;
}

void reset_cue_dir_for_tests() {
  std::lock_guard lock(g_mu);
  g_cue_dir.reset();
}

std::filesystem::path locate_cue_dir(const std::filesystem::path& resource_dir) {
  std::error_code ec;
  const std::filesystem::path inside = resource_dir / "resources" / "cue";
  if (std::filesystem::is_directory(inside, ec)) return inside;
  return resource_dir / "cue";
}

bool sound_feedback_enabled() {
  return settings::with_settings([](const settings::UserSettings& s) { return s.general.sound_feedback; });
}

bool play_with(std::string_view name, bool enabled, const std::optional<std::filesystem::path>& dir,
               runtime::SerialQueue& queue, platform::SoundPlayer& player) {
  if (!enabled || !dir) return false;
  std::filesystem::path path = *dir / (std::string(name) + ".wav");
  std::error_code ec;
  (void)std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(path, ec)) return false;
  if (!vq::unicode::is_valid_utf8(path.native())) return false;
  queue.post([&player, path = std::move(path)] { player.play_file(path); });
  return true;
}

void play(std::string_view name) {
  if (!sound_feedback_enabled()) return;
  platform::Platform* p = platform::current();
  if (!p) return;
  (void)play_with(name, true, cue_dir(), runtime::main_queue(), p->sound_player());
}

}  // namespace sounds
