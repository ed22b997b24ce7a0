#include "dictation/paste_last/paste_last.hpp"

#include <string>

#include "capture/sounds/sounds.hpp"
#include "dictation/dictation_control/control.hpp"
#include "input/app_input/paste.hpp"
#include "input/flow_hooks/flags.hpp"

namespace paste_last {

PasteLastEnv process_paste_last_env() {
  return PasteLastEnv{desktop::process_desktop(), app::app_handle(),
                      [](std::string_view cue) { sounds::play(cue); }};
}

void paste_last(const state::SharedRuntimeState& state, const PasteLastEnv& env) {
  std::optional<std::string> text;
  {
    auto& cell = dictation_pipeline::LAST_PASTED;
    std::lock_guard lock(cell.mutex);
    if (cell.value) text = cell.value->showing_raw ? cell.value->raw : cell.value->polished;
  }
  if (!text) {
    state->lock()->log(state::LogLevel::Info, NOTHING_PASTED_LOG);
    return;
  }

  app_input::PasteResult result;
  if (env.desktop) {
    result = app_input::paste_text(
        *env.desktop, *text, app_input::ClipboardPolicy::KeepUnlessPasted, app_input::FrontmostTarget{},
        app_input::always_guard(),
        [](const ax_text::Element&, const std::string&) { learning::advance_newest_paste(); });
  }
  if (result.outcome == app_input::PasteOutcome::Pasted) return;
  // Delivered but not read back: no failure to show (the user would paste it twice), only the log line.
  if (result.outcome == app_input::PasteOutcome::Unconfirmed) {
    state::log_and_emit(*state, env.app, state::LogLevel::Info, app_input::not_confirmed_line(result));
    return;
  }

  state::log_and_emit(
      *state, env.app, state::LogLevel::Error,
      std::string(PASTE_LAST_FAILED_PREFIX) + std::string(app_input::outcome_name(result.outcome)));
  if (!env.app) return;
  auto guard = state->lock();
  if (guard->status != state::ListeningStatus::Idle && guard->status != state::ListeningStatus::Failed)
    return;
  if (env.play_cue) env.play_cue("failed");
  dictation_pipeline::show_input_failure(env.app, state, *guard,
                                         result.left_on_pasteboard ? "pasteCopied" : "pasteInHistory");
}

void paste_last(const state::SharedRuntimeState& state) { paste_last(state, process_paste_last_env()); }

}  // namespace paste_last
