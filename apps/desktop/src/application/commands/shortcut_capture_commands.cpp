#include "application/commands/shortcut_capture_commands.hpp"

#include "input/hotkey/capture.hpp"
#include "input/hotkey/listener.hpp"
#include "input/hotkey/watchdog.hpp"

namespace commands {

void add_shortcut_capture_commands(CommandTable& t) {
  t.add("begin_shortcut_capture", Mode::Sync, [](const Context& c, const Args& a) -> Answer {
    auto device = a.get<std::string>("device");
    if (!device) return reject(device.error());
    platform::EventTap* tap = c.platform ? &c.platform->event_tap() : nullptr;
    auto id =
        hotkey::begin_shortcut_capture(*device, c.state, tap, hotkey::epoch_ms(hotkey::listener_clock()));
    return answer_result(id);
  });
  t.add("end_shortcut_capture", Mode::Sync, [](const Context&, const Args& a) -> Answer {
    auto id = a.get<uint64_t>("id");
    if (!id) return reject(id.error());
    hotkey::end_shortcut_capture(*id);
    return answer_null();
  });
}

}  // namespace commands
