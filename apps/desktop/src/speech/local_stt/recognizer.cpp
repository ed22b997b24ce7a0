#include "speech/local_stt/recognizer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <fstream>
#include <limits>

#include "platform/platform.hpp"
#include "speech/local_stt/model_check.hpp"
#include "voxquill/diag.hpp"
#include "voxquill/unicode.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;

constexpr int32_t SAMPLE_RATE = 16000;
constexpr int32_t FEATURE_DIM = 80;

template <class C>
class Filler {
 public:
  Filler(OwnedConfig<C>& config, const fs::path& folder) : config_(config), folder_(folder) {}

  // The model folder joined with a file or folder name, as UTF-8 text (invalid bytes replaced).
  const char* path(std::string_view name) {
    return config_.keep(vq::unicode::to_valid_utf8((folder_ / name).string()));
  }
  const char* text(std::string_view value) { return config_.keep(std::string(value)); }
  // Unset (NULL) for an empty text.
  const char* optional_text(std::string_view value) { return value.empty() ? nullptr : text(value); }
  // Unset for an empty or "auto" language.
  const char* language(std::string_view value) { return value == "auto" ? nullptr : optional_text(value); }

 private:
  OwnedConfig<C>& config_;
  const fs::path& folder_;
};

}  // namespace

std::string creation_error(Engine engine) {
  return "create " + std::string(engine.label()) + " recognizer (check model files)";
}

std::optional<int32_t> parse_thread_count(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a leading "-" but not "+".
  std::string_view number = text.front() == '+' ? text.substr(1) : text;
  int32_t value = 0;
  auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

int32_t online_core_count() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : static_cast<int32_t>(std::min<long>(n, 4096));
}

int32_t offline_thread_count(const paths::EnvLookup& env, const std::function<int32_t()>& performance_cores,
                             const std::function<int32_t()>& cores) {
  const auto fallback = [&] {
    return performance_cores ? performance_cores() : get_performance_core_count();
  };
  if (!env) return fallback();
  auto value = env("VOXQUILL_NUM_THREADS");
  if (!value) return fallback();
  const auto parsed = parse_thread_count(*value);
  if (!parsed) {
    const int32_t used = fallback();
    vq::diag::line("local_stt",
                   "VOXQUILL_NUM_THREADS is not a number; using " + std::to_string(used) + " threads");
    return used;
  }
  const int32_t most = std::max<int32_t>(1, cores ? cores() : online_core_count());
  const int32_t used = std::clamp<int32_t>(*parsed, 1, most);
  if (used != *parsed) {
    vq::diag::line("local_stt", "VOXQUILL_NUM_THREADS=" + std::to_string(*parsed) + " is outside 1 to " +
                                    std::to_string(most) + "; using " + std::to_string(used) + " threads");
  }
  return used;
}

int32_t detect_performance_core_count() {
  platform::Platform* p = platform::current();
  return p ? p->performance_cores().count() : platform::PerformanceCores::FALLBACK;
}

int32_t get_performance_core_count() {
  static const int32_t DETECTED = detect_performance_core_count();
  return DETECTED;
}

vq::Result<OfflineConfig> offline_config(Engine engine, const fs::path& folder, std::string_view language,
                                         std::string_view hotwords, int32_t num_threads) {
  if (engine.is_streaming()) return vq::fail(std::string(engine.label()) + " is a streaming engine");
  OfflineConfig config;
  Filler fill(config, folder);
  sherpa_c::OfflineRecognizerConfig& c = config.c;
  sherpa_c::OfflineModelConfig& m = c.model_config;
  c.feat_config.sample_rate = SAMPLE_RATE;
  c.feat_config.feature_dim = FEATURE_DIM;
  m.num_threads = num_threads;
  switch (engine) {
    case Engine::Sensevoice:
      m.sense_voice.model = fill.path("model.int8.onnx");
      m.sense_voice.language = fill.language(language);
      m.sense_voice.use_itn = 1;
      m.tokens = fill.path("tokens.txt");
      break;
    case Engine::Qwen3asr:
      m.qwen3_asr.conv_frontend = fill.path("conv_frontend.onnx");
      m.qwen3_asr.encoder = fill.path("encoder.int8.onnx");
      m.qwen3_asr.decoder = fill.path("decoder.int8.onnx");
      m.qwen3_asr.tokenizer = fill.path("tokenizer");
      m.qwen3_asr.max_total_len = 1024;
      m.qwen3_asr.max_new_tokens = 256;
      m.qwen3_asr.temperature = 1e-6f;
      m.qwen3_asr.top_p = 0.8f;
      m.qwen3_asr.seed = 42;
      m.qwen3_asr.hotwords = fill.optional_text(hotwords);
      break;
    case Engine::Whisper:
      m.whisper.encoder = fill.path("turbo-encoder.int8.onnx");
      m.whisper.decoder = fill.path("turbo-decoder.int8.onnx");
      m.whisper.language = fill.language(language);
      m.whisper.task = fill.text("transcribe");
      m.whisper.tail_paddings = -1;
      m.whisper.enable_token_timestamps = 0;
      m.whisper.enable_segment_timestamps = 0;
      m.tokens = fill.path("turbo-tokens.txt");
      break;
    case Engine::Funasr:
      m.funasr_nano.encoder_adaptor = fill.path("encoder_adaptor.int8.onnx");
      m.funasr_nano.llm = fill.path("llm.int8.onnx");
      m.funasr_nano.embedding = fill.path("embedding.int8.onnx");
      m.funasr_nano.tokenizer = fill.path("Qwen3-0.6B");
      m.funasr_nano.max_new_tokens = 512;
      m.funasr_nano.temperature = 1e-6f;
      m.funasr_nano.top_p = 0.8f;
      m.funasr_nano.seed = 42;
      m.funasr_nano.itn = 1;
      m.funasr_nano.hotwords = fill.optional_text(hotwords);
      break;
    case Engine::Paraformer:
      m.paraformer.model = fill.path("model.int8.onnx");
      m.tokens = fill.path("tokens.txt");
      break;
    case Engine::Parakeet:
      m.transducer.encoder = fill.path("encoder.int8.onnx");
      m.transducer.decoder = fill.path("decoder.int8.onnx");
      m.transducer.joiner = fill.path("joiner.int8.onnx");
      m.model_type = fill.text("nemo_transducer");
      m.tokens = fill.path("tokens.txt");
      break;
    case Engine::Nemotron:
    case Engine::Zipformer:
      break;
  }
  return config;
}

vq::Result<OnlineConfig> online_config(Engine engine, const fs::path& folder, bool endpoint) {
  if (!engine.is_streaming()) return vq::fail(std::string(engine.label()) + " is not a streaming engine");
  OnlineConfig config;
  Filler fill(config, folder);
  sherpa_c::OnlineRecognizerConfig& c = config.c;
  c.feat_config.sample_rate = SAMPLE_RATE;
  c.feat_config.feature_dim = FEATURE_DIM;
  const bool nemotron = engine == Engine::Nemotron;
  c.model_config.transducer.encoder =
      fill.path(nemotron ? "encoder.int8.onnx" : "encoder-epoch-99-avg-1.int8.onnx");
  c.model_config.transducer.decoder =
      fill.path(nemotron ? "decoder.int8.onnx" : "decoder-epoch-99-avg-1.onnx");
  c.model_config.transducer.joiner =
      fill.path(nemotron ? "joiner.int8.onnx" : "joiner-epoch-99-avg-1.int8.onnx");
  c.model_config.tokens = fill.path("tokens.txt");
  c.model_config.num_threads = ONLINE_THREADS;
  if (endpoint) {
    c.enable_endpoint = 1;
    c.rule1_min_trailing_silence = 1.4f;
    c.rule2_min_trailing_silence = 0.7f;
  }
  return config;
}

OfflineHandle own_offline(const SherpaFunctions& functions, const sherpa_c::OfflineRecognizer* r) {
  return OfflineHandle(r, [&functions](const sherpa_c::OfflineRecognizer* p) {
    guarded_release([&] { functions.destroy_offline_recognizer(p); });
  });
}

OnlineHandle own_online(const SherpaFunctions& functions, const sherpa_c::OnlineRecognizer* r) {
  return OnlineHandle(r, [&functions](const sherpa_c::OnlineRecognizer* p) {
    guarded_release([&] { functions.destroy_online_recognizer(p); });
  });
}

bool cased_vocabulary(const fs::path& tokens_file) {
  std::ifstream in(tokens_file, std::ios::binary);
  if (!in) return true;
  bool upper_seen = false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t start = line.find_first_not_of(" \t\v\f");
    if (start == std::string::npos) continue;
    const size_t end = line.find_first_of(" \t\v\f", start);
    const std::string_view token = std::string_view(line).substr(start, end - start);
    if (token.front() == '<') continue;
    for (char ch : token) {
      if (ch >= 'a' && ch <= 'z') return true;
      if (ch >= 'A' && ch <= 'Z') upper_seen = true;
    }
  }
  if (in.bad()) return true;
  return !upper_seen;
}

vq::Result<LoadedModel> build_recognizer(Engine engine, const fs::path& folder, std::string_view language,
                                         std::string_view hotwords, bool endpoint, const BuildContext& ctx) {
  const SherpaFunctions& functions = *ctx.functions;
  const auto refused = [&](vq::Error cause) {
    return vq::fail(std::move(cause).context(creation_error(engine)).attach(DamagedFiles{}));
  };
  if (auto checked = check_model_metadata(engine, folder); !checked)
    return refused(std::move(checked).error());

  if (engine.is_streaming()) {
    VQ_TRY(config, online_config(engine, folder, endpoint));
    auto created = guarded([&] { return functions.create_online_recognizer(&config.c); });
    if (!created) return refused(std::move(created).error());
    if (!*created) return vq::fail(vq::Error(creation_error(engine)).attach(DamagedFiles{}));
    OnlineModel model{own_online(functions, *created), cased_vocabulary(folder / "tokens.txt")};
    return LoadedModel(std::move(model));
  }
  const int32_t threads = offline_thread_count(ctx.env, ctx.performance_cores);
  VQ_TRY(config, offline_config(engine, folder, language, hotwords, threads));
  auto created = guarded([&] { return functions.create_offline_recognizer(&config.c); });
  if (!created) return refused(std::move(created).error());
  if (!*created) return vq::fail(vq::Error(creation_error(engine)).attach(DamagedFiles{}));
  return LoadedModel(OfflineModel{own_offline(functions, *created)});
}

}  // namespace local_stt
