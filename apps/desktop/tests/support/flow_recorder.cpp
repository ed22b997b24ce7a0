#include "flow_recorder.hpp"
#include "input/flow_hooks/flow_hooks_testing.hpp"

#include <cstdio>

namespace testing_support {
namespace {

std::string hex(uint64_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

FlowRecorder::FlowRecorder(runtime::Clock& clock) : clock_(clock) {
  dictation_pipeline::FlowHooks h;
  h.prewarm_input_recording = [this](const app::AppHandle*, const state::SharedRuntimeState&,
                                     uint64_t delay) {
    record("prewarm_input_recording", "delay=" + std::to_string(delay));
    std::lock_guard lock(mu_);
    if (prewarm_answers_.empty()) return prewarm_otherwise_;
    bool answer = prewarm_answers_.front();
    prewarm_answers_.pop_front();
    return answer;
  };
  h.prewarm_cancel = [this] { record("prewarm_cancel", ""); };
  h.stop_recording = [this](const state::SharedRuntimeState&, const app::AppHandle*,
                            std::optional<uint64_t> send) {
    record("stop_recording", send ? "send=" + hex(*send) : "");
  };
  h.cancel_active_recording = [this](const state::SharedRuntimeState&, const app::AppHandle*,
                                     const std::string& reason) {
    record("cancel_active_recording", "reason=" + reason);
  };
  h.paste_last = [this](const state::SharedRuntimeState&) { record("paste_last", ""); };
  h.undo_rewrite = [this](const app::AppHandle*, const state::SharedRuntimeState&) {
    record("undo_rewrite", "");
  };
  h.start_learning_watch = [this](const app::AppHandle*, int32_t pid, dictation_pipeline::FieldElement,
                                  const std::string& text, uint64_t generation,
                                  const state::SharedRuntimeState&) {
    record("start_learning_watch",
           "pid=" + std::to_string(pid) + " text=" + text + " generation=" + std::to_string(generation));
  };
  h.show_overlay_hint = [this](const app::AppHandle*, const state::SharedRuntimeState&,
                               const std::string& hint) { record("show_overlay_hint", "hint=" + hint); };
  h.translate_toggle = [this](const app::AppHandle*, const state::SharedRuntimeState&) {
    record("translate_toggle", "");
  };
  h.translate_stop = [this] { record("translate_stop", ""); };
  dictation_pipeline::install_flow_hooks(std::move(h));
}

FlowRecorder::~FlowRecorder() { dictation_pipeline::reset_flow_hooks_for_tests(); }

void FlowRecorder::script_prewarm(std::vector<bool> answers, bool otherwise) {
  std::lock_guard lock(mu_);
  prewarm_answers_.assign(answers.begin(), answers.end());
  prewarm_otherwise_ = otherwise;
}

void FlowRecorder::delay(const std::string& hook, runtime::Duration d) {
  std::lock_guard lock(mu_);
  delays_[hook] = d;
}

void FlowRecorder::record(const std::string& hook, std::string args) {
  runtime::Duration d{};
  {
    std::lock_guard lock(mu_);
    calls_.push_back({hook, std::move(args)});
    if (auto it = delays_.find(hook); it != delays_.end()) d = it->second;
  }
  cv_.notify_all();
  if (d > runtime::Duration::zero()) clock_.sleep_for(d);
}

std::vector<FlowRecorder::Call> FlowRecorder::calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FlowRecorder::hooks_called() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& c : calls_) out.push_back(c.hook);
  return out;
}

bool FlowRecorder::wait_for(const std::string& hook, size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] {
    size_t n = 0;
    for (const auto& c : calls_) n += c.hook == hook;
    return n >= count;
  });
}

}  // namespace testing_support
