#include "application/commands/permission_commands.hpp"

#include <atomic>
#include <memory>

#include "capture/mic_permission/mic_permission.hpp"
#include "input/permissions/permissions.hpp"

namespace commands {
namespace {

using permissions::MicPermissionStatus;

Answer mic_answer(MicPermissionStatus status) {
  vq::json::Value v = vq::json::Value::object();
  v["granted"] = status == MicPermissionStatus::Authorized;
  v["status"] = std::string(permissions::mic_permission_text(status));
  return answer(std::move(v));
}

// The completion of one request for access: the first call answers from a second reading of the status; a
// completion that the system drops without calling answers MIC_REQUEST_LOST.
class MicRequest {
 public:
  MicRequest(Responder respond, platform::AudioInput& input) : respond_(std::move(respond)), input_(input) {}
  ~MicRequest() {
    if (!settled_.exchange(true)) respond_(reject(std::string(MIC_REQUEST_LOST)));
  }
  void completed() {
    if (!settled_.exchange(true)) respond_(mic_answer(permissions::mic_permission_status(input_)));
  }
  void failed(std::string text) {
    if (!settled_.exchange(true)) respond_(reject(std::move(text)));
  }

 private:
  Responder respond_;
  platform::AudioInput& input_;
  std::atomic<bool> settled_{false};
};

void request_mic_permission(const Context& c, Responder respond) {
  if (!c.platform) return respond(reject(std::string(MIC_REQUEST_UNAVAILABLE)));
  platform::AudioInput& input = c.platform->audio_input();
  const MicPermissionStatus now = permissions::mic_permission_status(input);
  if (now != MicPermissionStatus::NotDetermined) return respond(mic_answer(now));
  auto request = std::make_shared<MicRequest>(std::move(respond), input);
  auto asked = input.request_authorization([request] { request->completed(); });
  if (!asked) request->failed(std::string(MIC_REQUEST_UNAVAILABLE));
}

}  // namespace

void add_permission_commands(CommandTable& t) {
  t.add("permissions_status", Mode::Async, [](const Context& c, const Args&) {
    return answer(permissions::report_json(permissions::permissions_status(c.platform)));
  });
  t.add("request_ax_permission", Mode::Async, [](const Context& c, const Args&) {
    permissions::request_ax_permission(c.platform);
    return answer_null();
  });
  t.add_deferred("request_mic_permission", Mode::Async, [](const Context& c, const Args&, Responder respond) {
    request_mic_permission(c, std::move(respond));
  });
}

}  // namespace commands
