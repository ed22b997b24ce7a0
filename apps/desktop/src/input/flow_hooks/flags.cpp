#include "input/flow_hooks/flags.hpp"

#include <algorithm>

namespace dictation_pipeline {

std::atomic<bool> PREWARM_GO{false};
std::atomic<bool> STOP_ATOMIC{false};
std::atomic<uint64_t> QUICK_SEND{0};
std::atomic<bool> END_KEYS_DOWN{false};

bool wait_end_keys_up(runtime::Clock& clock, runtime::Duration limit) {
  const auto until = clock.now() + limit;
  while (END_KEYS_DOWN.load()) {
    if (clock.now() >= until) return false;
    clock.sleep_until(std::min(clock.now() + END_KEYS_POLL, until));
  }
  return true;
}
std::atomic<uint8_t> CURRENT_MODE{static_cast<uint8_t>(Mode::Input)};
LastPastedCell LAST_PASTED;

std::string_view mode_name(Mode m) { return m == Mode::Translate ? "translate" : "input"; }

Mode current_mode() {
  return CURRENT_MODE.load() == static_cast<uint8_t>(Mode::Translate) ? Mode::Translate : Mode::Input;
}

void set_current_mode(Mode m) { CURRENT_MODE.store(static_cast<uint8_t>(m)); }

bool run_if_session(const state::SharedRuntimeState& state, uint64_t session,
                    const std::function<bool()>& action) {
  if (!state || !action) return false;
  auto guard = state->lock();
  if (guard->session != session) return false;
  return action();
}

}  // namespace dictation_pipeline

namespace learning {

std::atomic<uint64_t> NEWEST_PASTE{0};

uint64_t advance_newest_paste() { return NEWEST_PASTE.fetch_add(1) + 1; }

}  // namespace learning

namespace undo_rewrite {

void finish_swap(dictation_pipeline::LastPastedCell& cell, const LastPasted& planned, bool failed) {
  if (failed) return;
  {
    std::lock_guard lock(cell.mutex);
    // A newer paste replaced the record: the swap changed nothing that the record describes.
    (void)commit_swap(cell.value, planned);
  }
  learning::advance_newest_paste();
}

}  // namespace undo_rewrite
