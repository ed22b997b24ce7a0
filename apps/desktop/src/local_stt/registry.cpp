#include "local_stt/registry.hpp"

#include <mutex>
#include <utility>

namespace local_stt {
namespace {

bool usable_for_preview(const ModelState& s) {
  return s.kind == ModelState::Kind::Downloaded || s.kind == ModelState::Kind::Ready;
}

}  // namespace

ModelState Registry::status(Engine engine) const {
  std::shared_lock lock(mu_);
  return entries_[engine.index()].state;
}

void Registry::set_state(Engine engine, ModelState state) {
  std::unique_lock lock(mu_);
  entries_[engine.index()].state = std::move(state);
}

std::optional<LiveEngine> Registry::live_engine(Engine engine) const {
  switch (engine) {
    case Engine::Sensevoice:
    case Engine::Paraformer:
    case Engine::Nemotron:
    case Engine::Zipformer:
      return LiveEngine{engine, false};
    case Engine::Qwen3asr:
    case Engine::Whisper:
    case Engine::Funasr:
    case Engine::Parakeet:
      break;
  }
  static constexpr std::array<Engine::Value, 4> STAND_INS{Engine::Zipformer, Engine::Nemotron,
                                                          Engine::Sensevoice, Engine::Paraformer};
  std::shared_lock lock(mu_);
  for (Engine candidate : STAND_INS) {
    if (usable_for_preview(entries_[candidate.index()].state)) return LiveEngine{candidate, true};
  }
  return std::nullopt;
}

Registry& registry() {
  static Registry r;
  return r;
}

ModelState status(Engine engine) { return registry().status(engine); }
void set_state(Engine engine, ModelState state) { registry().set_state(engine, std::move(state)); }
std::optional<LiveEngine> live_engine(Engine engine) { return registry().live_engine(engine); }

}  // namespace local_stt
