#include "local_stt/engine.hpp"

namespace local_stt {
namespace {

struct EngineInfo {
  std::string_view id;
  std::string_view label;
  bool streaming;
};

constexpr std::array<EngineInfo, Engine::COUNT> INFO{{
    {"sensevoice", "SenseVoice", false},
    {"qwen3asr", "Qwen3-ASR", false},
    {"whisper", "Whisper Turbo", false},
    {"funasr", "Fun-ASR Nano", false},
    {"paraformer", "Paraformer", false},
    {"nemotron", "Nemotron 3.5", true},
    {"zipformer", "Zipformer zh-en", true},
    {"parakeet", "Parakeet v3", false},
}};

}  // namespace

std::optional<Engine> Engine::from_id(std::string_view id) {
  for (Value v : ALL) {
    if (INFO[v].id == id) return Engine(v);
  }
  return std::nullopt;
}

std::string_view Engine::id() const { return INFO[v_].id; }
std::string_view Engine::label() const { return INFO[v_].label; }
bool Engine::is_streaming() const { return INFO[v_].streaming; }

}  // namespace local_stt
