#include "dictation/dictation_flow/handover.hpp"

#include <utility>

#include "base/runtime/hook_slot.hpp"
#include "dictation/dictation_flow/handover_testing.hpp"

namespace dictation_pipeline {
namespace {

runtime::HookSlot<FinalStage> g_stage;

}  // namespace

void install_finish_dictation(FinalStage stage) { g_stage.install(std::move(stage)); }

void reset_finish_dictation_for_tests() { g_stage.reset(); }

FinishOutcome run_final_stage(HandOver& handover) {
  auto finish = g_stage.get(&FinalStage::finish_dictation);
  return finish ? finish(handover) : FinishOutcome{};
}

void run_closing_step(const HandOver& handover, const FinishOutcome& outcome) {
  if (auto close = g_stage.get(&FinalStage::close_dictation)) close(handover, outcome);
}

}  // namespace dictation_pipeline
