// The catalogue of on-device speech engines: eight engines in a fixed order (the order is each engine's
// index), each with the lower-case id that names it in settings, commands, events and model folders, a
// display label, and its kind (offline engines decode a whole recording, streaming engines decode as the
// audio arrives). The order and the ids are those of speech_engine/, which the settings share.
//
// Thread rules: pure data; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/speech_engine/speech_engine.hpp"

namespace local_stt {

class Engine : public speech_engine::EngineOrder {
 public:
  constexpr Engine(Value v) : v_(v) {}  // NOLINT: an Engine is used like its enumerator
  constexpr operator Value() const { return v_; }

  // The engine with exactly this id ("whisper"); "Whisper" or "" give nothing.
  static std::optional<Engine> from_id(std::string_view id);
  // The engine of the same name as a settings provider; nothing for openai and groq.
  static constexpr std::optional<Engine> of_provider(speech_engine::SttProvider p) {
    if (auto v = speech_engine::engine_for(p)) return Engine(*v);
    return std::nullopt;
  }

  // "sensevoice", "qwen3asr", ...
  std::string_view id() const;
  // "SenseVoice", "Qwen3-ASR", "Whisper Turbo", ...
  std::string_view label() const;
  // nemotron and zipformer.
  bool is_streaming() const;
  // The files that must exist in the model folder, relative to it ("/" between folders).
  std::span<const std::string_view> model_files() const;
  // The settings provider of the same name.
  constexpr speech_engine::SttProvider stt_provider() const { return speech_engine::provider_for(v_); }
  size_t index() const { return static_cast<size_t>(v_); }

 private:
  Value v_;
};

}  // namespace local_stt
