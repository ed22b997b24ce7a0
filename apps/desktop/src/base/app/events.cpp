#include "base/app/events.hpp"

#include <string>

namespace app {

vq::Result<void> EventEmitter::emit_to(std::string_view window, std::string_view, const vq::json::Value&) {
  return vq::fail("no window labelled \"" + std::string(window) + "\"");
}

bool emit_to_all(const AppHandle* handle, std::string_view event, const vq::json::Value& payload) {
  if (!handle || !handle->emitter) return false;
  return handle->emitter->emit_all(event, payload).has_value();
}

bool emit_to_window(const AppHandle* handle, std::string_view window, std::string_view event,
                    const vq::json::Value& payload) {
  if (!handle || !handle->emitter) return false;
  return handle->emitter->emit_to(window, event, payload).has_value();
}

bool emit_to_shown_window(const AppHandle* handle, std::string_view window, std::string_view event,
                          const vq::json::Value& payload) {
  if (!handle || !handle->emitter) return false;
  return handle->emitter->emit_to_shown(window, event, payload).has_value();
}

}  // namespace app
