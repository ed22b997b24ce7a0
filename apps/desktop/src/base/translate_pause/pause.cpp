#include "base/translate_pause/pause.hpp"

#include "base/app/events.hpp"

namespace translate {

std::atomic<bool> TRANSLATE_ACTIVE{false};
std::atomic<bool> PAUSED_BY_USER{false};
std::atomic<bool> PAUSED_BY_DICTATION{false};

vq::json::Value get_translate_paused() {
  const bool by_dictation = PAUSED_BY_DICTATION.load();
  const bool by_user = PAUSED_BY_USER.load();
  vq::json::Value v = vq::json::Value::object();
  v["paused"] = by_dictation || by_user;
  if (by_dictation) {
    v["reason"] = "dictation";
  } else if (by_user) {
    v["reason"] = "user";
  } else {
    v["reason"] = "";
  }
  return v;
}

void emit_paused_state(const app::AppHandle* handle) {
  (void)app::emit_to_all(handle, TRANSLATE_PAUSED_EVENT, get_translate_paused());
}

void emit_paused_state() { emit_paused_state(app::app_handle()); }

}  // namespace translate
