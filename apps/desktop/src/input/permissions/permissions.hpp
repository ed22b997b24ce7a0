// The permission report and the accessibility request: what onboarding and the settings pages poll, and
// what start-up writes to the debug log. The report holds accessibility trust, whether the event tap
// exists and is enabled, the input-monitoring answer (0 granted, 1 denied, 2 unknown), and the microphone
// status with its authorized test.
// Thread rules: any thread; a report may take as long as its slowest probe (about a second).
#pragma once

#include <cstdint>

#include "capture/mic_permission/mic_permission.hpp"
#include "platform/platform.hpp"
#include "voxquill/json.hpp"

namespace permissions {

struct PermissionReport {
  bool accessibility = false;
  bool event_tap_active = false;
  uint8_t input_monitoring = 2;
  MicPermissionStatus microphone_status = MicPermissionStatus::NotDetermined;
  bool microphone() const { return microphone_status == MicPermissionStatus::Authorized; }
  bool operator==(const PermissionReport&) const = default;
};

// The report of the platform (nothing installed: no trust, no tap, input monitoring unknown, microphone
// not determined).
PermissionReport permissions_status(platform::Platform* p);
// The command's JSON form: {accessibility, eventTapActive, inputMonitoring, microphone, microphoneStatus}.
vq::json::Value report_json(const PermissionReport& r);
// Asks for accessibility trust; the answer shows in a later report.
void request_ax_permission(platform::Platform* p);

}  // namespace permissions
