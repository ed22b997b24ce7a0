// The catalogue of on-device speech engines: eight engines in a fixed order (the order is each engine's
// index), each with the lower-case id that names it in settings, commands, events and model folders, a
// display label, and its kind (offline engines decode a whole recording, streaming engines decode as the
// audio arrives). Pure data; safe from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace local_stt {

class Engine {
 public:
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

  constexpr Engine(Value v) : v_(v) {}  // NOLINT: an Engine is used like its enumerator
  constexpr operator Value() const { return v_; }

  // The engine with exactly this id ("whisper"); "Whisper" or "" give nothing.
  static std::optional<Engine> from_id(std::string_view id);

  // "sensevoice", "qwen3asr", ...
  std::string_view id() const;
  // "SenseVoice", "Qwen3-ASR", "Whisper Turbo", ...
  std::string_view label() const;
  // nemotron and zipformer.
  bool is_streaming() const;
  // The files that must exist in the model folder, relative to it ("/" between folders).
  std::span<const std::string_view> model_files() const;
  size_t index() const { return static_cast<size_t>(v_); }

 private:
  Value v_;
};

}  // namespace local_stt
