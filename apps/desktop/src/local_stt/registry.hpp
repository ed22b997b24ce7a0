// The process-wide registry of on-device speech engines: per engine the state of its model files
// (`ModelState`), and the choice of the engine that previews a dictation live. Every engine always has an
// entry, created on first use in state not installed.
//
// Thread rules: one reader-writer lock guards the table; it is held only for a read or a replacement of a
// state, never while a model downloads, loads or decodes. Callers may hold the settings lock while they
// read here (the settings access asks for the live-preview engine under it).
#pragma once

#include <array>
#include <optional>
#include <shared_mutex>

#include "local_stt/engine.hpp"
#include "model_state/model_state.hpp"

namespace local_stt {

using model_state::ModelState;

struct EngineEntry {
  ModelState state = ModelState::not_installed();
};

// The engine that serves live preview for a dictation with another engine, and whether it is borrowed (a
// different engine standing in) or the engine itself.
struct LiveEngine {
  Engine engine;
  bool borrowed;
  bool operator==(const LiveEngine&) const = default;
};

class Registry {
 public:
  // A copy of the engine's current state.
  ModelState status(Engine engine) const;
  // Replaces the engine's state.
  void set_state(Engine engine, ModelState state);

  // sensevoice, paraformer, nemotron and zipformer preview themselves (not borrowed), whatever their state.
  // qwen3asr, whisper, funasr and parakeet borrow the first of zipformer, nemotron, sensevoice, paraformer
  // whose model is downloaded or ready; nothing when none is.
  std::optional<LiveEngine> live_engine(Engine engine) const;

 private:
  mutable std::shared_mutex mu_;
  std::array<EngineEntry, Engine::COUNT> entries_{};
};

// The process-wide registry, created on first use, and thin wrappers over it.
Registry& registry();
ModelState status(Engine engine);
void set_state(Engine engine, ModelState state);
std::optional<LiveEngine> live_engine(Engine engine);

}  // namespace local_stt
