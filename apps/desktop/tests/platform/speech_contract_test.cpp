// The speech-output contract on the sim backend.
#include "contracts/speech_contract.hpp"
#include "platform/sim/sim_platform.hpp"

namespace contracts {
namespace {

VOXQUILL_CONTRACT_BACKEND(SpeechContract, Sim, [] {
  auto sim = std::shared_ptr<platform::SimPlatform>(platform::make_sim_platform());
  SpeechSubject s;
  s.platform = sim;
  s.render = [sim] {
    auto& synth = sim->sim_synthesizer();
    const size_t i = synth.request_count() - 1;
    synth.deliver(i, 2205);
    synth.end(i);
  };
  // The player finishes what is still scheduled; what a stop dropped never completes.
  s.release = [sim] {
    auto& p = sim->sim_speech_player();
    for (size_t i = 0; i < p.scheduled_count(); ++i) {
      if (!p.scheduled(i).dropped) p.complete(i);
    }
  };
  return s;
});

}  // namespace
}  // namespace contracts
