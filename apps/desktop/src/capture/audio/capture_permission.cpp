#include "capture/audio/capture_permission.hpp"

#include <mutex>
#include <utility>

namespace audio {
namespace {
std::mutex calls_mutex;
CapturePermissionCalls installed;

CapturePermissionCalls current_calls() {
  std::lock_guard g(calls_mutex);
  return installed;
}
}  // namespace

void set_capture_permission_calls(CapturePermissionCalls calls) {
  std::lock_guard g(calls_mutex);
  installed = std::move(calls);
}

int32_t capture_permission_status() {
  auto calls = current_calls();
  return calls.status ? calls.status() : -1;
}

void request_capture_permission() {
  auto calls = current_calls();
  if (calls.request) calls.request();
}

}  // namespace audio
