#include "application/commands/translate_window_commands.hpp"

#include "base/app/events.hpp"
#include "capture/audio/speech_calls.hpp"
#include "translation/translate/emit.hpp"
#include "translation/translate/window_calls.hpp"

namespace commands {

void add_translate_window_commands(CommandTable& t) {
  t.add("set_translate_view_mode", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto text = a.get<std::string>("mode");
    if (!text) return reject(text.error());
    const auto mode = translate::view_mode_from_name(*text);
    if (!mode) return reject("invalid mode");
    c.settings->change([m = *mode](settings::UserSettings& s) { s.translate.view_mode = m; });
    translate::apply_view_mode(c.app, *mode);
    app::emit_to_all(c.app, translate::VIEW_MODE_EVENT, std::string(translate::view_mode_name(*mode)));
    return answer_null();
  });
  t.add("translate_set_interpret", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto on = a.get<bool>("on");
    if (!on) return reject(on.error());
    c.settings->change([v = *on](settings::UserSettings& s) { s.translate.interpret = v; });
    translate::INTERPRET.store(*on);
    if (!*on) audio::stop_speech();
    app::emit_to_all(c.app, translate::INTERPRET_EVENT, *on);
    return answer_null();
  });
  t.add("translate_close_window", Mode::Sync, [](const Context& c, const Args&) {
    translate::hide_window(c.app);
    return answer_null();
  });
}

}  // namespace commands
