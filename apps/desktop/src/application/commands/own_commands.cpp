#include "application/commands/own_commands.hpp"

#include "base/translate_pause/pause.hpp"
#include "capture/audio/speech_calls.hpp"
#include "dictation/dictation_control/control.hpp"
#include "dictation/dictation_pipeline/overlay.hpp"
#include "dictation/dictation_pipeline/progress.hpp"
#include "input/flow_hooks/flags.hpp"
#include "translation/translate/session_seams.hpp"

namespace commands {

void add_own_commands(CommandTable& t) {
  t.add("get_mode", Mode::Sync, [](const Context&, const Args&) {
    return answer(std::string(dictation_pipeline::mode_name(dictation_pipeline::current_mode())));
  });
  t.add("get_amplitude", Mode::Sync, [](const Context&, const Args&) {
    return answer(vq::json::f32_value(dictation_pipeline::current_amplitude()));
  });
  t.add("lock_dictation", Mode::Sync, [](const Context&, const Args&) {
    dictation_pipeline::DICTATION_UNLOCKED.store(false);
    return answer_null();
  });
  t.add("unlock_dictation", Mode::Sync, [](const Context&, const Args&) {
    dictation_pipeline::DICTATION_UNLOCKED.store(true);
    return answer_null();
  });
  t.add("get_translate_status", Mode::Sync,
        [](const Context&, const Args&) { return answer(translate::TRANSLATE_ACTIVE.load()); });
  t.add("get_translate_latency", Mode::Sync,
        [](const Context&, const Args&) { return answer(translate::LATENCY_ROLLING_MS.load()); });
  t.add("translate_set_paused", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto paused = a.get<bool>("paused");
    if (!paused) return reject(paused.error());
    const bool before = translate::PAUSED_BY_USER.exchange(*paused);
    if (before == *paused) return answer_null();
    if (*paused) audio::stop_speech();
    translate::emit_paused_state(c.app);
    return answer_null();
  });
  t.add("get_translate_paused", Mode::Sync,
        [](const Context&, const Args&) { return answer(translate::get_translate_paused()); });
  t.add("get_translate_interpret", Mode::Sync, [](const Context& c, const Args&) {
    return answer(c.settings->read([](const settings::UserSettings& s) { return s.translate.interpret; }));
  });
  t.add("get_translate_view_mode", Mode::Sync, [](const Context& c, const Args&) {
    const auto mode = c.settings->read([](const settings::UserSettings& s) { return s.translate.view_mode; });
    return answer(std::string(translate::view_mode_name(mode)));
  });
  t.add("get_status", Mode::Sync, [](const Context& c, const Args&) -> Answer {
    if (!c.state) return reject("the runtime state is not available");
    return answer(vq::json::write(c.state->lock()->status));
  });
  t.add("dismiss_overlay", Mode::Sync, [](const Context& c, const Args&) {
    overlay::hide_overlay(c.app);
    return answer_null();
  });
}

}  // namespace commands
