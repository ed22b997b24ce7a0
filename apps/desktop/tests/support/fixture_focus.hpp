// Focusing a field of the GTK text fixture and waiting, at most 3 s, until the workspace sees the fixture in
// front and the accessibility tree reports that field (by its text) as the focused one.
#pragma once

#include <chrono>
#include <string>

#include "app_input/native.hpp"
#include "ax_text/ax_text.hpp"
#include "desktop/desktop.hpp"
#include "text_fixture_process.hpp"

namespace testing_support {

inline bool focus_fixture_field(TextFixtureProcess& fx, const desktop::Desktop& d, const std::string& field) {
  if (fx.ask("focus " + field) != "ok") return false;
  const std::string want = fixture_text(fx.ask("get " + field));
  for (int i = 0; i < 300; ++i) {
    auto front = app_input::frontmost_app_info(d);
    auto el = ax_text::focused_element_in(d, fx.pid());
    if (front && front->pid == fx.pid() && el && el->value() == want) return true;
    runtime::real_clock().sleep_for(std::chrono::milliseconds(10));  // the X server and the bus answer
  }
  return false;
}

}  // namespace testing_support
