// A simulated desktop on a manual clock for the insertion tests: the desktop, a main queue on the same clock,
// the Desktop bundle over them, a few ready-made applications and fields, and `drive`, which runs a blocking
// call on a worker thread while stepping the manual clock to each deadline the worker waits for (and running
// the main queue's due jobs first, unless the queue is stalled).
#pragma once

// The tests describe simulated applications and elements by the few fields each case is about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/desktop/desktop.hpp"
#include "base/runtime/clock.hpp"
#include "base/runtime/serial_queue.hpp"
#include "input/ax_text/ax_text.hpp"
#include "input/ax_text/ax_text_testing.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace testing_support {

class InsertionFixture {
 public:
  static constexpr std::int32_t EDITOR = 101;
  static constexpr std::int32_t OTHER = 202;

  InsertionFixture() : sim(clock), main("main-test", clock), desktop{sim, sim, sim, sim, clock, main} {
    ax_text::forget_woken_for_tests();
    sim.add_app(
        {.pid = EDITOR, .name = "Editor", .bundle_id = "com.example.editor", .launch_time = 800000000.25});
    sim.add_app(
        {.pid = OTHER, .name = "Other", .bundle_id = "com.example.other", .launch_time = 800000100.5});
    window = sim.add_node({.pid = EDITOR, .role = "AXWindow"});
    field =
        sim.add_node({.pid = EDITOR, .value = "", .selection = platform::AxRange{0, 0}, .parent = window});
    sim.focus(EDITOR, field);
    sim.set_frontmost(EDITOR);
  }

  // Sets the field's value with the caret at `caret` (UTF-16; default: the end).
  void set_field(const std::string& value, std::optional<platform::AxRange> sel = std::nullopt) {
    sim.change_node(field, [&](platform::SimDesktop::Node& n) {
      n.value = value;
      n.selection = sel.value_or(platform::AxRange{static_cast<std::int64_t>(utf16_len(value)), 0});
    });
  }
  std::string field_value() { return sim.node(field).value.value_or("<none>"); }

  ax_text::Element element(int id) {
    auto app = sim.application(sim.node(id).pid);
    (void)app;
    return *ax_text::focused_element_in(desktop, sim.node(id).pid);
  }

  // Runs `f` on a worker thread, stepping the clock until it returns; answers its result.
  template <class F>
  auto drive(F f) -> decltype(f()) {
    std::optional<decltype(f())> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result.emplace(f());
      done = true;
    });
    step_until(done);
    worker.join();
    return std::move(*result);
  }
  void drive_void(const std::function<void()>& f) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
      f();
      done = true;
    });
    step_until(done);
    worker.join();
  }

  bool stall_main = false;
  runtime::ManualClock clock;
  platform::SimDesktop sim;
  runtime::SerialQueue main;
  desktop::Desktop desktop;
  int window = -1;
  int field = -1;

 private:
  static std::size_t utf16_len(const std::string& s);

  void step_until(const std::atomic<bool>& done) {
    while (!done) {
      if (!stall_main && main.run_due() > 0) {
        // Let the worker take the answer before time moves on.
        const auto before = clock.next_deadline();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (!done && clock.parked() > 0 && clock.next_deadline() == before &&
               std::chrono::steady_clock::now() < give_up)
          std::this_thread::yield();
        continue;
      }
      if (!clock.wait_parked(1, std::chrono::milliseconds(20))) continue;
      auto next = clock.next_deadline();
      if (!next || *next == runtime::TimePoint::max()) {
        std::this_thread::yield();
        continue;
      }
      if (!stall_main && main.pending() > 0 && main.next_due() && *main.next_due() <= clock.now()) continue;
      clock.advance_to(*next);
    }
  }
};

inline std::size_t InsertionFixture::utf16_len(const std::string& s) {
  std::size_t n = 0;
  for (unsigned char c : s) {
    if ((c & 0xC0) == 0x80) continue;
    n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

}  // namespace testing_support
