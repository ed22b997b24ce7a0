// Pieces shared by the tests and benchmarks that run dictations: a starter that keeps every thread the flow
// starts (so a test can tell when they all ended and join them), and an editor application with one empty,
// focused text field on the simulated desktop, in front.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "input/flow_hooks/flags.hpp"
#include "platform/sim/sim_desktop.hpp"

namespace testing_support {

// The record of the last confirmed paste, read under its lock.
inline std::optional<undo_rewrite::LastPasted> last_pasted() {
  std::lock_guard lock(dictation_pipeline::LAST_PASTED.mutex);
  return dictation_pipeline::LAST_PASTED.value;
}

class FlowThreads {
 public:
  ~FlowThreads() { join(); }
  void spawn(std::function<void()> body) {
    std::lock_guard lock(mu_);
    ++running_;
    threads_.emplace_back([this, body = std::move(body)] {
      body();
      std::lock_guard inner(mu_);
      --running_;
    });
  }
  size_t running() const {
    std::lock_guard lock(mu_);
    return running_;
  }
  void join() {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(mu_);
      all.swap(threads_);
    }
    for (auto& t : all) t.join();
  }

 private:
  mutable std::mutex mu_;
  size_t running_ = 0;
  std::vector<std::thread> threads_;
};

// Adds the application "Editor" (com.example.editor) as `pid` with a window and an empty text field that
// has the focus, and brings it to the front; answers the field's node id.
inline int add_editor(platform::SimDesktop& desk, std::int32_t pid) {
  platform::SimDesktop::App editor;
  editor.pid = pid;
  editor.name = "Editor";
  editor.bundle_id = "com.example.editor";
  editor.launch_time = 1.5;
  desk.add_app(editor);
  platform::SimDesktop::Node window;
  window.pid = pid;
  window.role = "AXWindow";
  platform::SimDesktop::Node text_field;
  text_field.pid = pid;
  text_field.value = "";
  text_field.selection = platform::AxRange{0, 0};
  text_field.parent = desk.add_node(window);
  const int field = desk.add_node(text_field);
  desk.focus(pid, field);
  desk.set_frontmost(pid);
  return field;
}

}  // namespace testing_support
