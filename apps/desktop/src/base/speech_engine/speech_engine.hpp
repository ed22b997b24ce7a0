// The speech engines by name, spelled once. `EngineOrder` lists the eight on-device engines in catalogue
// order (the position is each engine's index in every table indexed by engine), `ENGINE_IDS` holds the
// lower-case id that names each of them in settings, commands, events and model folders, and `SttProvider`
// is the settings enumeration: the two cloud services, then the on-device engines under the same ids. The
// stored provider names are built from the engine ids, and `engine_for` / `provider_for` are the one
// mapping between a provider and its engine. The settings (`settings::SttProvider`) and the on-device engine
// catalogue (`local_stt::Engine`) both build on this header; it includes nothing of the back end.
//
// Thread rules: constants and pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace speech_engine {

// The on-device engines; `local_stt::Engine` derives from this to carry the enumerators.
struct EngineOrder {
  enum Value : uint8_t {
    Sensevoice = 0,
    Qwen3asr = 1,
    Whisper = 2,
    Funasr = 3,
    Paraformer = 4,
    Nemotron = 5,
    Zipformer = 6,
    Parakeet = 7,
  };
  static constexpr size_t COUNT = 8;
  static constexpr std::array<Value, COUNT> ALL{Sensevoice, Qwen3asr, Whisper,   Funasr,
                                                Paraformer, Nemotron, Zipformer, Parakeet};
};

// The id of each on-device engine, by index.
inline constexpr std::array<std::string_view, EngineOrder::COUNT> ENGINE_IDS{
    "sensevoice", "qwen3asr", "whisper", "funasr", "paraformer", "nemotron", "zipformer", "parakeet",
};

constexpr std::string_view id_of(EngineOrder::Value e) { return ENGINE_IDS[e]; }

// The engine with exactly this id (case-sensitive); "Whisper" or "" give nothing.
constexpr std::optional<EngineOrder::Value> engine_from_id(std::string_view id) {
  for (EngineOrder::Value e : EngineOrder::ALL) {
    if (ENGINE_IDS[e] == id) return e;
  }
  return std::nullopt;
}

// The speech engine of the settings: the two cloud services first, then the eight on-device engines. The
// numbers are part of the record's layout and never change.
enum class SttProvider : uint8_t {
  OpenAi = 0,
  Groq = 1,
  SenseVoice = 2,
  Qwen3Asr = 3,
  Whisper = 4,
  FunAsr = 5,
  Paraformer = 6,
  Nemotron = 7,
  Parakeet = 8,
  Zipformer = 9,
};
inline constexpr size_t STT_PROVIDER_COUNT = 10;

// The two cloud services (openai, groq) as opposed to the on-device engines.
constexpr bool is_cloud_stt(SttProvider p) { return p == SttProvider::OpenAi || p == SttProvider::Groq; }

// The on-device engine of the same name as a provider; nothing for openai and groq.
constexpr std::optional<EngineOrder::Value> engine_for(SttProvider p) {
  switch (p) {
    case SttProvider::OpenAi:
    case SttProvider::Groq:
      return std::nullopt;
    case SttProvider::SenseVoice:
      return EngineOrder::Sensevoice;
    case SttProvider::Qwen3Asr:
      return EngineOrder::Qwen3asr;
    case SttProvider::Whisper:
      return EngineOrder::Whisper;
    case SttProvider::FunAsr:
      return EngineOrder::Funasr;
    case SttProvider::Paraformer:
      return EngineOrder::Paraformer;
    case SttProvider::Nemotron:
      return EngineOrder::Nemotron;
    case SttProvider::Parakeet:
      return EngineOrder::Parakeet;
    case SttProvider::Zipformer:
      return EngineOrder::Zipformer;
  }
  return std::nullopt;
}

// The provider of the same name as an on-device engine.
constexpr SttProvider provider_for(EngineOrder::Value e) {
  for (size_t i = 0; i < STT_PROVIDER_COUNT; ++i) {
    const auto p = static_cast<SttProvider>(i);
    if (engine_for(p) == e) return p;
  }
  return SttProvider::OpenAi;
}

// The stored (JSON) name of each provider, in provider order: "openai", "groq", then the engine ids.
inline constexpr std::array<std::pair<SttProvider, std::string_view>, STT_PROVIDER_COUNT> STT_PROVIDER_NAMES =
    [] {
      std::array<std::pair<SttProvider, std::string_view>, STT_PROVIDER_COUNT> names{};
      names[0] = {SttProvider::OpenAi, "openai"};
      names[1] = {SttProvider::Groq, "groq"};
      for (size_t i = 2; i < STT_PROVIDER_COUNT; ++i) {
        const auto p = static_cast<SttProvider>(i);
        names[i] = {p, id_of(*engine_for(p))};
      }
      return names;
    }();

static_assert([] {
  for (EngineOrder::Value e : EngineOrder::ALL) {
    if (engine_for(provider_for(e)) != e) return false;
  }
  return true;
}());

}  // namespace speech_engine
