#include "capture/mic_permission/mic_permission.hpp"

#include <array>

#include "platform/platform.hpp"

namespace permissions {
namespace {
constexpr std::array<std::string_view, 4> TEXTS = {"notDetermined", "restricted", "denied", "authorized"};
}  // namespace

std::string_view mic_permission_text(MicPermissionStatus s) { return TEXTS[static_cast<size_t>(s)]; }

MicPermissionStatus mic_permission_from_raw(int raw) {
  if (raw < 0 || raw > 3) return MicPermissionStatus::Restricted;
  return static_cast<MicPermissionStatus>(raw);
}

MicPermissionStatus mic_permission_status(platform::AudioInput& input) {
  return mic_permission_from_raw(static_cast<int>(input.authorization()));
}

MicPermissionStatus mic_permission_status() {
  platform::Platform* p = platform::current();
  if (!p) return MicPermissionStatus::NotDetermined;
  return mic_permission_status(p->audio_input());
}

}  // namespace permissions
