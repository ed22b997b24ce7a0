#include "input/hotkey/grab_set.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/logging/dbg_log.hpp"
#include "input/flow_hooks/flags.hpp"
#include "input/hotkey/bindings.hpp"
#include "input/hotkey/capture.hpp"
#include "input/hotkey/gestures.hpp"

namespace hotkey {
namespace {

std::mutex g_mu;
std::optional<platform::GrabSet> g_last;

void add_key(platform::GrabSet& set, ParsedBinding b) {
  if (b.key_code < 0) return;
  platform::GrabEntry e{static_cast<uint16_t>(b.key_code), b.flags & BINDING_MASK, false};
  if (std::find(set.keys.begin(), set.keys.end(), e) == set.keys.end()) set.keys.push_back(e);
}

void add_button(platform::GrabSet& set, const std::optional<MousePair>& p) {
  if (!p) return;
  platform::ButtonGrab b{p->button, p->flags & BINDING_MASK, false};
  if (std::find(set.buttons.begin(), set.buttons.end(), b) == set.buttons.end()) set.buttons.push_back(b);
}

}  // namespace

platform::GrabSet compute_grab_set(const GestureView& g) {
  platform::GrabSet set;
  add_key(set, TOGGLE_BINDING.load());
  add_key(set, SEND_BINDING.load());
  add_key(set, PASTE_LAST_BINDING.load());
  add_key(set, UNDO_BINDING.load());
  add_key(set, TRANSLATE_BINDING.load());
  {
    std::lock_guard lock(MOUSE_BINDINGS.mutex);
    add_button(set, MOUSE_BINDINGS.hold);
    add_button(set, MOUSE_BINDINGS.toggle);
    add_button(set, MOUSE_BINDINGS.send);
  }
  if (g.hold || g.latched || g.listening) {
    for (uint16_t k : {RETURN_KEY, SPACE_KEY, ESCAPE_KEY}) set.keys.push_back({k, 0, true});
  }
  if (g.capture) {
    set.keyboard = true;
    set.every_button = true;
  }
  std::sort(set.keys.begin(), set.keys.end());
  std::sort(set.buttons.begin(), set.buttons.end());
  return set;
}

GestureView gesture_view(const TapState& s) {
  GestureView g;
  g.hold = s.hold_started_at.load() != 0 || s.mouse_hold_started_at.load() != 0;
  g.latched = LATCHED.load();
  auto status = get_status(s.state);
  g.listening = status && *status == state::ListeningStatus::Listening &&
                dictation_pipeline::current_mode() != dictation_pipeline::Mode::Translate;
  g.capture = CAPTURE_ACTIVE.load();
  return g;
}

void update_grab_set(const TapState& s, platform::EventTap& tap) {
  platform::GrabSet set = compute_grab_set(gesture_view(s));
  {
    std::lock_guard lock(g_mu);
    if (!g_last || *g_last != set) {
      g_last = set;
      tap.set_grab_set(std::move(set));
    }
  }
  for (const auto& refused : tap.take_refused_grabs()) logging::dbg_log("TAP grab refused " + refused);
}

void forget_grab_set() {
  std::lock_guard lock(g_mu);
  g_last.reset();
}

}  // namespace hotkey
