// The application that had the keyboard focus when a dictation started, so that the text can be pasted back
// into it even after the user switched away, with the focus probe started for it at capture.
// Thread rules: an InputTarget belongs to one dictation's thread; its probe is taken by the first waiter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/desktop/desktop.hpp"
#include "input/app_input/paste.hpp"
#include "input/input_focus/input_focus.hpp"

namespace input_target {

struct InputTarget {
  // Absent when the launch time could not be read.
  std::optional<app_input::ProcessTarget> process;
  std::optional<input_focus::Probe> probe;
  std::string name;
  std::string bundle_id;
  std::uint64_t generation = 0;
  std::int32_t pid = 0;

  // Nothing when no frontmost application (with a bundle id) exists.
  static std::optional<InputTarget> capture(const desktop::Desktop& d);
};

}  // namespace input_target
