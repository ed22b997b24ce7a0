#include "speech/local_stt/engine.hpp"

namespace local_stt {
namespace {

constexpr std::string_view SENSEVOICE_FILES[] = {"model.int8.onnx", "tokens.txt"};
constexpr std::string_view QWEN3ASR_FILES[] = {"conv_frontend.onnx",   "encoder.int8.onnx",
                                               "decoder.int8.onnx",    "tokenizer/vocab.json",
                                               "tokenizer/merges.txt", "tokenizer/tokenizer_config.json"};
constexpr std::string_view WHISPER_FILES[] = {"turbo-encoder.int8.onnx", "turbo-decoder.int8.onnx",
                                              "turbo-tokens.txt"};
constexpr std::string_view FUNASR_FILES[] = {"embedding.int8.onnx",   "encoder_adaptor.int8.onnx",
                                             "llm.int8.onnx",         "Qwen3-0.6B/vocab.json",
                                             "Qwen3-0.6B/merges.txt", "Qwen3-0.6B/tokenizer.json"};
constexpr std::string_view PARAFORMER_FILES[] = {"model.int8.onnx", "tokens.txt"};
constexpr std::string_view NEMOTRON_FILES[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                                               "tokens.txt"};
constexpr std::string_view ZIPFORMER_FILES[] = {"encoder-epoch-99-avg-1.int8.onnx",
                                                "decoder-epoch-99-avg-1.onnx",
                                                "joiner-epoch-99-avg-1.int8.onnx", "tokens.txt"};
constexpr std::string_view PARAKEET_FILES[] = {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx",
                                               "tokens.txt"};

struct EngineInfo {
  std::string_view label;
  bool streaming;
  std::span<const std::string_view> files;
};

constexpr std::array<EngineInfo, Engine::COUNT> INFO{{
    {"SenseVoice", false, SENSEVOICE_FILES},
    {"Qwen3-ASR", false, QWEN3ASR_FILES},
    {"Whisper Turbo", false, WHISPER_FILES},
    {"Fun-ASR Nano", false, FUNASR_FILES},
    {"Paraformer", false, PARAFORMER_FILES},
    {"Nemotron 3.5", true, NEMOTRON_FILES},
    {"Zipformer zh-en", true, ZIPFORMER_FILES},
    {"Parakeet v3", false, PARAKEET_FILES},
}};

}  // namespace

std::optional<Engine> Engine::from_id(std::string_view id) {
  if (auto v = speech_engine::engine_from_id(id)) return Engine(*v);
  return std::nullopt;
}

std::string_view Engine::id() const { return speech_engine::id_of(v_); }
std::string_view Engine::label() const { return INFO[v_].label; }
bool Engine::is_streaming() const { return INFO[v_].streaming; }
std::span<const std::string_view> Engine::model_files() const { return INFO[v_].files; }

}  // namespace local_stt
