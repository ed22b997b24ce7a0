#include "input/permissions/permissions.hpp"

#include "input/hotkey/tap_state.hpp"

namespace permissions {

PermissionReport permissions_status(platform::Platform* p) {
  PermissionReport r;
  r.event_tap_active = hotkey::event_tap_active();
  if (!p) return r;
  r.accessibility = p->permissions().accessibility_trusted();
  r.input_monitoring = static_cast<uint8_t>(p->permissions().input_monitoring());
  r.microphone_status = mic_permission_status(p->audio_input());
  return r;
}

vq::json::Value report_json(const PermissionReport& r) {
  vq::json::Value v = vq::json::Value::object();
  v["accessibility"] = r.accessibility;
  v["eventTapActive"] = r.event_tap_active;
  v["inputMonitoring"] = r.input_monitoring;
  v["microphone"] = r.microphone();
  v["microphoneStatus"] = std::string(mic_permission_text(r.microphone_status));
  return v;
}

void request_ax_permission(platform::Platform* p) {
  if (p) p->permissions().request_accessibility();
}

}  // namespace permissions
