#include "app/events.hpp"

namespace app {

bool emit_to_all(const AppHandle* handle, std::string_view event, const vq::json::Value& payload) {
  if (!handle || !handle->emitter) return false;
  return handle->emitter->emit_all(event, payload).has_value();
}

}  // namespace app
