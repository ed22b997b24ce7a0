#include "application/shell/environment_checks.hpp"

namespace shell {

std::optional<std::string> hotkeys_unavailable(const paths::EnvLookup& env) {
  const auto session_type = env("XDG_SESSION_TYPE");
  const bool wayland_display = env("WAYLAND_DISPLAY").has_value();
  if (session_type == "wayland" || (wayland_display && session_type != "x11")) {
    return "Hot keys off: this is a Wayland session; the hold key needs an X11 session (log in with an X11 "
           "session to dictate)";
  }
  const auto display = env("DISPLAY");
  if (!display || display->empty()) {
    return "Hot keys off: no X display (DISPLAY is not set); start VoxQuill inside an X11 session to dictate "
           "with the hold key";
  }
  return std::nullopt;
}

std::string no_microphone_line() {
  return "No microphone: no sound server or input device was found; a hold will show noMicrophone until one "
         "is there";
}

std::string dictation_locked_line(const std::optional<std::filesystem::path>& settings_file) {
  const std::string where = settings_file ? " in " + settings_file->string() : "";
  return "Dictation is locked: general.onboarded is false" + where +
         " and the onboarding override (DICTATION_UNLOCKED) is off; set general.onboarded to true and start "
         "VoxQuill again";
}

}  // namespace shell
