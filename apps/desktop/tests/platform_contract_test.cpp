// The platform contracts on the sim backend. The Linux backend runs the same suites in
// *_contract_itest.cpp.
#include <memory>

#include "contracts/audio_contract.hpp"
#include "contracts/login_item_contract.hpp"
#include "contracts/secret_store_contract.hpp"
#include "platform/sim/sim_platform.hpp"
#include "platform/sim/sim_presence.hpp"
#include "platform/sim/sim_secret_store.hpp"

namespace contracts {
namespace {

VOXQUILL_CONTRACT_BACKEND(SecretStoreContract, Sim,
                          [] { return SecretStoreSubject{std::make_unique<platform::SimSecretStore>()}; });

VOXQUILL_CONTRACT_BACKEND(LoginItemContract, Sim, [] {
  auto item = std::make_unique<platform::SimLoginItem>();
  const platform::SimLoginItem* sim = item.get();
  return LoginItemSubject{std::move(item), [sim] { return sim->enabled(); }, nullptr};
});

VOXQUILL_CONTRACT_BACKEND(AudioContract, Sim, [] {
  auto sim = std::shared_ptr<platform::SimPlatform>(platform::make_sim_platform());
  AudioSubject s;
  s.platform = sim;
  s.play_tone = [sim] {
    std::vector<float> tone(4800);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(static_cast<float>(i) * 0.0576f);
    sim->sim_audio_input().feed_f32(tone);
  };
  s.remove_device = [sim] { sim->sim_audio_input().unplug(); };
  s.restore_device = [sim] { sim->sim_audio_input().plug("Sim Microphone"); };
  return s;
});

}  // namespace
}  // namespace contracts
