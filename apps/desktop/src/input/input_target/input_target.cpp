#include "input/input_target/input_target.hpp"

#include "input/app_input/native.hpp"

namespace input_target {

std::optional<InputTarget> InputTarget::capture(const desktop::Desktop& d) {
  auto app = app_input::frontmost_app_info(d);
  if (!app) return std::nullopt;
  InputTarget t;
  t.generation = input_focus::next_generation();
  if (auto launched = app_input::process_start(d, app->pid))
    t.process = app_input::ProcessTarget{*launched, app->pid};
  t.probe = input_focus::Probe::start(d, app->pid, t.generation);
  t.name = app->name;
  t.bundle_id = app->bundle_id;
  t.pid = app->pid;
  return t;
}

}  // namespace input_target
