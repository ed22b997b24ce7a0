#include "speech/local_stt/model_check.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "speech/local_stt/onnx_metadata.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;

// A key the loader reads; an integer key must also hold a number that is not negative (the loader reads it
// with atoi and ends the process on a negative value).
struct Key {
  std::string_view name;
  bool integer = true;
};
using Keys = std::vector<Key>;

constexpr bool LIST = false;

const Keys SENSEVOICE_KEYS{{"vocab_size"}, {"lfr_window_size"}, {"lfr_window_shift"}, {"normalize_samples"}};
const Keys SENSEVOICE_FULL_KEYS{{"with_itn"},       {"without_itn"},     {"lang_auto"}, {"lang_zh"},
                                {"lang_en"},        {"lang_ja"},         {"lang_ko"},   {"lang_yue"},
                                {"neg_mean", LIST}, {"inv_stddev", LIST}};
const Keys PARAFORMER_KEYS{
    {"vocab_size"}, {"lfr_window_size"}, {"lfr_window_shift"}, {"neg_mean", LIST}, {"inv_stddev", LIST}};
const Keys WHISPER_KEYS{{"n_mels"},       {"n_text_layer"},      {"n_text_ctx"},
                        {"n_text_state"}, {"n_vocab"},           {"sot"},
                        {"eot"},          {"blank_id"},          {"translate"},
                        {"transcribe"},   {"is_multilingual"},   {"no_timestamps"},
                        {"no_speech"},    {"sot_sequence", LIST}};
const Keys WHISPER_MULTILINGUAL_KEYS{{"all_language_tokens", LIST}, {"all_language_codes", LIST}};
const Keys FUNASR_ADAPTOR_KEYS{{"lfr_window_size"}, {"lfr_window_shift"}, {"llm_dim"}};
const Keys FUNASR_LLM_KEYS{{"vocab_size"}};
const Keys NEMO_OFFLINE_KEYS{{"vocab_size"}, {"subsampling_factor"}, {"pred_rnn_layers"}, {"pred_hidden"}};
const Keys NEMO_STREAMING_KEYS{{"vocab_size"},
                               {"window_size"},
                               {"chunk_shift"},
                               {"subsampling_factor"},
                               {"pred_rnn_layers"},
                               {"pred_hidden"},
                               {"cache_last_channel_dim1"},
                               {"cache_last_channel_dim2"},
                               {"cache_last_channel_dim3"},
                               {"cache_last_time_dim1"},
                               {"cache_last_time_dim2"},
                               {"cache_last_time_dim3"}};
const Keys TRANSDUCER_DECODER_KEYS{{"vocab_size"}, {"context_size"}};

struct EncoderType {
  std::string_view model_type;
  Keys keys;
};
const EncoderType ICEFALL_ENCODERS[] = {
    {"lstm", {{"num_encoder_layers"}, {"T"}, {"decode_chunk_len"}, {"rnn_hidden_size"}, {"d_model"}}},
    {"zipformer",
     {{"encoder_dims", LIST},
      {"attention_dims", LIST},
      {"num_encoder_layers", LIST},
      {"cnn_module_kernels", LIST},
      {"left_context_len", LIST},
      {"T"},
      {"decode_chunk_len"}}},
    {"zipformer2",
     {{"encoder_dims", LIST},
      {"query_head_dims", LIST},
      {"value_head_dims", LIST},
      {"num_heads", LIST},
      {"num_encoder_layers", LIST},
      {"cnn_module_kernels", LIST},
      {"left_context_len", LIST},
      {"T"},
      {"decode_chunk_len"}}},
    {"conformer",
     {{"num_encoder_layers"},
      {"decode_chunk_len"},
      {"left_context"},
      {"encoder_dim"},
      {"pad_length"},
      {"cnn_module_kernel"}}},
    {"ebranchformer",
     {{"decode_chunk_len"},
      {"num_hidden_layers"},
      {"hidden_size"},
      {"intermediate_size"},
      {"csgu_kernel_size"},
      {"merge_conv_kernel"},
      {"left_context_len"},
      {"num_heads"},
      {"head_dim"}}},
};

// The files of one engine that exist, read once each.
class ModelFiles {
 public:
  explicit ModelFiles(fs::path folder) : folder_(std::move(folder)) {}

  // Nothing when the file does not exist; the summary otherwise; an error when it cannot be read as ONNX.
  vq::Result<std::optional<OnnxSummary>> read(std::string_view file,
                                              GraphOutputs outputs = GraphOutputs::Skip) {
    const fs::path path = folder_ / file;
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::optional<OnnxSummary>();
    VQ_TRY(summary, read_onnx_summary(path, outputs));
    return std::optional<OnnxSummary>(std::move(summary));
  }

  vq::Result<void> require(std::string_view file, const std::optional<OnnxSummary>& summary,
                           const Keys& keys) const {
    if (!summary) return {};
    for (const Key& key : keys) {
      auto it = summary->metadata.find(std::string(key.name));
      const std::string where =
          (folder_ / file).string() + ": metadata key \"" + std::string(key.name) + "\"";
      if (it == summary->metadata.end() || it->second.empty()) return vq::fail(where + " is missing");
      if (key.integer && std::atoi(it->second.c_str()) < 0) {
        return vq::fail(where + " holds the negative value \"" + it->second + "\"");
      }
    }
    return {};
  }

  // Reads the file and requires the keys.
  vq::Result<void> require(std::string_view file, const Keys& keys) {
    VQ_TRY(summary, read(file));
    return require(file, summary, keys);
  }

 private:
  fs::path folder_;
};

std::string_view value_of(const OnnxSummary& s, std::string_view key) {
  auto it = s.metadata.find(std::string(key));
  return it == s.metadata.end() ? std::string_view() : std::string_view(it->second);
}

vq::Result<void> check_streaming_transducer(ModelFiles& files, std::string_view encoder_file,
                                            std::string_view decoder_file) {
  VQ_TRY(decoder, files.read(decoder_file, GraphOutputs::Count));
  VQ_TRY(encoder, files.read(encoder_file));
  if (!decoder || !encoder) return {};
  if (decoder->graph_outputs == 1) {
    // icefall transducers: the encoder's model_type picks the loader; an unknown type is refused by the
    // toolkit without ending the process.
    const std::string_view type = value_of(*encoder, "model_type");
    for (const EncoderType& known : ICEFALL_ENCODERS) {
      if (known.model_type != type) continue;
      VQ_TRY_VOID(files.require(encoder_file, encoder, known.keys));
      return files.require(decoder_file, decoder, TRANSDUCER_DECODER_KEYS);
    }
    return {};
  }
  // The unified streaming Parakeet model is configured from its decoder and has no required encoder keys.
  if (value_of(*decoder, "streaming_model_type") == "nemo_parakeet_unified_streaming") return {};
  return files.require(encoder_file, encoder, NEMO_STREAMING_KEYS);
}

}  // namespace

vq::Result<void> check_model_metadata(Engine engine, const std::filesystem::path& folder) {
  ModelFiles files(folder);
  switch (engine) {
    case Engine::Sensevoice: {
      VQ_TRY(model, files.read("model.int8.onnx"));
      VQ_TRY_VOID(files.require("model.int8.onnx", model, SENSEVOICE_KEYS));
      // The Fun-ASR Nano variant of the model (its comment says so) needs only the common keys.
      if (model && value_of(*model, "comment").find("Nano") == std::string_view::npos) {
        return files.require("model.int8.onnx", model, SENSEVOICE_FULL_KEYS);
      }
      return {};
    }
    case Engine::Paraformer:
      return files.require("model.int8.onnx", PARAFORMER_KEYS);
    case Engine::Whisper: {
      VQ_TRY(encoder, files.read("turbo-encoder.int8.onnx"));
      VQ_TRY_VOID(files.require("turbo-encoder.int8.onnx", encoder, WHISPER_KEYS));
      if (encoder && std::atoi(std::string(value_of(*encoder, "is_multilingual")).c_str()) != 0) {
        return files.require("turbo-encoder.int8.onnx", encoder, WHISPER_MULTILINGUAL_KEYS);
      }
      return {};
    }
    case Engine::Funasr: {
      VQ_TRY_VOID(files.require("encoder_adaptor.int8.onnx", FUNASR_ADAPTOR_KEYS));
      return files.require("llm.int8.onnx", FUNASR_LLM_KEYS);
    }
    case Engine::Qwen3asr:
      return {};  // its loader reads no metadata
    case Engine::Parakeet:
      return files.require("encoder.int8.onnx", NEMO_OFFLINE_KEYS);
    case Engine::Nemotron:
      return check_streaming_transducer(files, "encoder.int8.onnx", "decoder.int8.onnx");
    case Engine::Zipformer:
      return check_streaming_transducer(files, "encoder-epoch-99-avg-1.int8.onnx",
                                        "decoder-epoch-99-avg-1.onnx");
  }
  return {};
}

namespace {

std::vector<std::string_view> split_bars(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t bar = text.find('|', start);
    out.push_back(text.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
    if (bar == std::string_view::npos) return out;
    start = bar + 1;
  }
}

}  // namespace

vq::Result<void> check_punctuation_metadata(const std::filesystem::path& file) {
  VQ_TRY(summary, read_onnx_summary(file));
  const auto where = [&](std::string_view key) {
    return file.string() + ": metadata key \"" + std::string(key) + "\"";
  };
  for (std::string_view key : {"tokens", "vocab_size", "punctuations", "unk_symbol"}) {
    if (value_of(summary, key).empty()) return vq::fail(where(key) + " is missing");
  }
  const auto tokens = split_bars(value_of(summary, "tokens"));
  const std::string vocab_size(value_of(summary, "vocab_size"));
  if (std::atoi(vocab_size.c_str()) != static_cast<int>(tokens.size())) {
    return vq::fail(where("vocab_size") + " holds " + vocab_size + " for " + std::to_string(tokens.size()) +
                    " tokens");
  }
  if (std::find(tokens.begin(), tokens.end(), value_of(summary, "unk_symbol")) == tokens.end()) {
    return vq::fail(where("unk_symbol") + " names no token");
  }
  const auto punctuations = split_bars(value_of(summary, "punctuations"));
  for (std::string_view mark : {"_", "，", "。", "？", "、"}) {
    if (std::find(punctuations.begin(), punctuations.end(), mark) == punctuations.end()) {
      return vq::fail(where("punctuations") + " lacks \"" + std::string(mark) + "\"");
    }
  }
  return {};
}

}  // namespace local_stt
