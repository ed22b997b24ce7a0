#include "input/input_focus/input_focus.hpp"

#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/runtime/thread_name.hpp"
#include "input/input_focus/input_focus_testing.hpp"

namespace input_focus {

namespace {
std::atomic<std::uint64_t> g_generation{0};

struct Entry {
  std::uint64_t id;
  std::int32_t pid;
  runtime::TimePoint started;
};
struct WorkerState {
  std::mutex mu;
  std::vector<Entry> running;
  std::uint64_t next_id = 0;
};
WorkerState& worker_state() {
  static WorkerState s;
  return s;
}

void drop_entry(std::uint64_t id) {
  auto& ws = worker_state();
  std::lock_guard lock(ws.mu);
  std::erase_if(ws.running, [&](const Entry& e) { return e.id == id; });
}

constexpr std::size_t MAX_RUNNING = 5;
constexpr std::size_t MAX_YOUNG = 2;
constexpr auto YOUNG = std::chrono::seconds(2);

bool editable_role(const std::string& role) {
  return role == "AXTextArea" || role == "AXTextField" || role == "AXComboBox";
}
}  // namespace

std::uint64_t next_generation() { return g_generation.fetch_add(1, std::memory_order_acq_rel) + 1; }
std::uint64_t current_generation() { return g_generation.load(std::memory_order_acquire); }

std::size_t running_probes_for_tests() {
  auto& ws = worker_state();
  std::lock_guard lock(ws.mu);
  return ws.running.size();
}

Probe Probe::start(const desktop::Desktop& d, std::int32_t pid, std::uint64_t generation) {
  auto channel = std::make_shared<runtime::Channel<ProbeAnswer>>(1, d.clock);
  auto& ws = worker_state();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(ws.mu);
    const auto now = d.clock.now();
    std::size_t young = 0;
    for (const auto& e : ws.running)
      if (now - e.started < YOUNG) ++young;
    if (ws.running.size() > MAX_RUNNING || young >= MAX_YOUNG) {
      (void)channel->try_send(vq::fail(WORKER_BUSY));
      return Probe(channel);
    }
    id = ws.next_id++;
    ws.running.push_back({id, pid, now});
  }
  try {
    runtime::named_thread("focus-lookup", [d, channel, id, pid, generation] {
      ProbeAnswer answer = probe(d, pid);
      if (current_generation() == generation) (void)channel->try_send(std::move(answer));
      drop_entry(id);
    }).detach();
  } catch (const std::system_error&) {
    // No thread for the probe: its entry goes and the waiter hears the registry's refusal.
    drop_entry(id);
    (void)channel->try_send(vq::fail(WORKER_BUSY));
  }
  return Probe(channel);
}

ProbeAnswer Probe::wait(runtime::Duration limit) && {
  auto got = channel_->recv_for(limit);
  channel_.reset();
  if (!got) return vq::fail(PROBE_TIMED_OUT);
  return std::move(*got);
}

ProbeAnswer probe(const desktop::Desktop& d, std::int32_t pid) {
  auto app = d.ax.application_untimed(pid);
  if (!app) return vq::fail("could not create AX application");
  auto attribute_error = [](int code) { return vq::fail("AX attribute error " + std::to_string(code)); };
  auto window = d.ax.focused_window(app);
  if (!window.value || !*window.value) return attribute_error(window.error);
  auto focused = d.ax.focused_in_window(*window.value);
  if (!focused.value || !*focused.value) return attribute_error(focused.error);
  auto role = d.ax.string_attribute(*focused.value, "AXRole");
  if (!role.value) return attribute_error(role.error);
  if (!editable_role(*role.value)) return FocusResult::NotEditable;
  auto enabled = d.ax.enabled(*focused.value);
  if (!enabled.value) return attribute_error(enabled.error);
  if (!*enabled.value) return FocusResult::NotEditable;
  auto settable = d.ax.value_settable(*focused.value);
  if (!settable.value) return vq::fail("AX settable error " + std::to_string(settable.error));
  return *settable.value ? FocusResult::Editable : FocusResult::NotEditable;
}

}  // namespace input_focus
