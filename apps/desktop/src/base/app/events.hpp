// Events from the back end to the web front end: a name ("voxquill://log") and a JSON payload, sent to every
// window of the application, or to the one window with a given label ("main", "overlay", "notice", ...). The
// application shell implements `EventEmitter` and stores it in the application handle; until then (and in
// code that runs without windows) nothing is sent. Thread rules: events may be sent from any thread; an
// `EventEmitter` must accept calls from several threads at once.
#pragma once

#include <string_view>

#include "base/app/app_handle.hpp"
#include "voxquill/json.hpp"
#include "voxquill/result.hpp"

namespace app {

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Sends the event to every window.
  virtual vq::Result<void> emit_all(std::string_view event, const vq::json::Value& payload) = 0;
  // Sends the event to the window labelled `window` only. An emitter that keeps no labelled windows has
  // none to send to: it answers that the window does not exist.
  virtual vq::Result<void> emit_to(std::string_view window, std::string_view event,
                                   const vq::json::Value& payload);
  // The same while that window is shown; a hidden one is sent nothing (and that is no failure). For events
  // that only feed what a window draws at the moment and that come many times a second, such as the level.
  // An emitter that does not know what is shown sends it as `emit_to` does.
  virtual vq::Result<void> emit_to_shown(std::string_view window, std::string_view event,
                                         const vq::json::Value& payload) {
    return emit_to(window, event, payload);
  }
};

// Sends the event through the handle's emitter; a missing handle or emitter sends nothing, and a failed
// emission is dropped (the caller has no one to tell). Returns whether it was sent.
bool emit_to_all(const AppHandle* handle, std::string_view event, const vq::json::Value& payload);
// The same for the one window labelled `window`; a window that does not exist receives nothing.
bool emit_to_window(const AppHandle* handle, std::string_view window, std::string_view event,
                    const vq::json::Value& payload);
// The same while that window is shown (`EventEmitter::emit_to_shown`).
bool emit_to_shown_window(const AppHandle* handle, std::string_view window, std::string_view event,
                          const vq::json::Value& payload);

}  // namespace app
