// The fixture build's test commands, added to the program's own: they answer what the WebDriver tests need
// to see (echoes sync and async, text that is not UTF-8, events to all windows or one, the caller's label).
#include <string>

#include "application/commands/commands.hpp"
#include "application/shell/startup.hpp"
#include "base/app/events.hpp"

namespace {

using commands::Answer;
using commands::Args;
using commands::Context;

const bool ADDED = shell::add_command_registrar([](commands::CommandTable& t) {
  t.add("fixture_echo", commands::Mode::Sync, [](const Context&, const Args& a) -> Answer {
    auto v = a.get<std::string>("value");
    return v ? commands::answer(vq::json::Value(*v)) : commands::reject(v.error());
  });
  t.add("fixture_later", commands::Mode::Async, [](const Context&, const Args& a) -> Answer {
    auto v = a.get<std::string>("value");
    return v ? commands::answer(vq::json::Value{{"later", *v}}) : commands::reject(v.error());
  });
  t.add("fixture_bad_text", commands::Mode::Sync, [](const Context&, const Args&) -> Answer {
    return commands::answer(
        vq::json::Value(std::string("a\xff"
                                    "b\xc3")));
  });
  // Every window may ask who it is.
  t.add(commands::Declaration{"fixture_caller",
                              commands::Mode::Sync,
                              {},
                              commands::MAIN | commands::OVERLAY | commands::TRANSLATE | commands::NOTICE,
                              {}},
        [](const Context& c, const Args&) -> Answer { return commands::answer(vq::json::Value(c.window)); });
  t.add("fixture_emit", commands::Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto event = a.get<std::string>("event");
    if (!event) return commands::reject(event.error());
    auto payload = a.optional<std::string>("payload");
    auto window = a.optional<std::string>("window");
    if (!payload || !window) return commands::reject("invalid arguments of command `fixture_emit`");
    const vq::json::Value p = *payload ? vq::json::Value(**payload) : vq::json::Value(nullptr);
    const bool sent =
        *window ? app::emit_to_window(c.app, **window, *event, p) : app::emit_to_all(c.app, *event, p);
    return commands::answer(vq::json::Value(sent));
  });
});

}  // namespace
