#include "capture_permission.hpp"

#include "native_diag.hpp"
#include "platform/platform.hpp"
#include "voxquill_native.h"

namespace native {

int32_t capture_status(platform::SystemAudio* role) { return role ? role->capture_permission_status() : -1; }

void capture_request(platform::SystemAudio* role) {
  if (!role) return;
  role->request_capture_permission(
      [](bool granted) { diag("audio capture request → granted=" + yes_no(granted)); });
}

}  // namespace native

namespace {
platform::SystemAudio* installed_role() {
  auto* p = platform::current();
  return p ? &p->system_audio() : nullptr;
}
}  // namespace

extern "C" int32_t pl_audio_capture_status(void) { return native::capture_status(installed_role()); }

extern "C" void pl_audio_capture_request(void) { native::capture_request(installed_role()); }
