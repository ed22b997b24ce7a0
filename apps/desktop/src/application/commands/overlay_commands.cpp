#include "application/commands/overlay_commands.hpp"

#include <sstream>

#include "application/overlay_panel/overlay_panel.hpp"
#include "base/logging/dbg_log.hpp"

namespace commands {

void add_overlay_panel_commands(CommandTable& t) {
  t.add("resize_overlay", Mode::Sync, [](const Context&, const Args& a) -> Answer {
    const auto w = a.get<double>("width");
    const auto h = a.get<double>("height");
    if (!w) return reject(w.error());
    if (!h) return reject(h.error());
    std::ostringstream line;
    line << "OVERLAY resize " << *w << "x" << *h;
    logging::dbg_log(line.str());
    if (auto ok = overlay_panel::check_overlay_size(*w, *h); !ok) return reject(ok.error());
    if (auto panel = overlay_panel::installed()) panel->post_position(*w, *h);
    return answer_null();
  });
  t.add("report_overlay_dock", Mode::Sync, [](const Context&, const Args& a) -> Answer {
    auto rect = a.optional<settings::DockRect>("rect");
    if (!rect) return reject(rect.error());
    auto strip = a.optional<settings::DockRect>("strip");
    if (!strip) return reject(strip.error());
    if (auto panel = overlay_panel::installed()) panel->report_dock(*rect, *strip);
    return answer_null();
  });
}

}  // namespace commands
