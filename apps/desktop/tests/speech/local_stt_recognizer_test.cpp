#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "onnx_fixture.hpp"
#include "platform/linux/linux_platform.hpp"
#include "platform/platform.hpp"
#include "platform/sim/sim_performance_cores.hpp"
#include "sherpa_capture.hpp"
#include "speech/local_stt/model_check.hpp"
#include "speech/local_stt/onnx_metadata.hpp"
#include "speech/local_stt/recognizer.hpp"
#include "test_support.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;
using testing_support::CaptureFunctions;
using testing_support::TempDir;

// ---- protobuf fixtures ---------------------------------------------------------------------------------

using testing_support::onnx_metadata_entry;
using testing_support::proto_field;
using testing_support::proto_varint;

// A model file: ir_version, a graph with `outputs` outputs (and a node), then the metadata.
std::string onnx(const std::map<std::string, std::string>& meta, int outputs = 1) {
  std::string graph = proto_field(1, proto_field(4, "MatMul"));
  for (int i = 0; i < outputs; ++i) graph += proto_field(12, proto_field(1, "out" + std::to_string(i)));
  std::string out = proto_varint(1 << 3 | 0) + proto_varint(7) + proto_field(7, graph);
  for (const auto& [k, v] : meta) out += onnx_metadata_entry(k, v);
  return out;
}

const std::map<std::string, std::string> LSTM = {
    {"model_type", "lstm"},     {"num_encoder_layers", "1"}, {"T", "20"},
    {"decode_chunk_len", "16"}, {"rnn_hidden_size", "8"},    {"d_model", "8"}};
const std::map<std::string, std::string> DECODER = {{"vocab_size", "16"}, {"context_size", "2"}};

TEST(OnnxSummaryTest, ReadsTopLevelMetadataAndCountsOutputsOnlyWhenAsked) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::map<std::string, std::string> meta;
    size_t outputs;
  };
  const std::string good = onnx({{"a", "1"}, {"b", "x"}}, 3);
  const std::vector<Case> cases = {
      {"metadata and three outputs", good, true, {{"a", "1"}, {"b", "x"}}, 3},
      {"repeated key keeps the last value",
       good + onnx_metadata_entry("a", "2"),
       true,
       {{"a", "2"}, {"b", "x"}},
       3},
      {"metadata before the graph", onnx_metadata_entry("k", "v") + onnx({}, 1), true, {{"k", "v"}}, 1},
      {"no graph", proto_varint(1 << 3) + proto_varint(7) + onnx_metadata_entry("a", "1"), false, {}, 0},
      {"truncated in the graph", good.substr(0, 10), false, {}, 0},
      {"length past the end", proto_varint(7 << 3 | 2) + proto_varint(1000) + "xx", false, {}, 0},
      {"group wire type", good + proto_varint(3 << 3 | 3), false, {}, 0},
      {"random bytes", std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 11), false, {}, 0},
      {"empty file", "", false, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::write_file(dir / "m.onnx", c.bytes);
    auto skipped = read_onnx_summary(dir / "m.onnx");
    auto counted = read_onnx_summary(dir / "m.onnx", GraphOutputs::Count);
    ASSERT_EQ(skipped.has_value(), c.ok);
    ASSERT_EQ(counted.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_NE(skipped.error().message().find("m.onnx"), std::string::npos);
      continue;
    }
    EXPECT_EQ(skipped->metadata, c.meta);
    EXPECT_EQ(skipped->graph_outputs, 0u);
    EXPECT_EQ(counted->graph_outputs, c.outputs);
  }
  EXPECT_FALSE(read_onnx_summary(dir / "absent.onnx"));
}

TEST(ModelCheckTest, RefusesWhatTheLoaderWouldEndTheProcessOn) {
  struct Case {
    const char* name;
    Engine engine;
    std::map<std::string, std::string> files;  // file -> bytes
    std::string error;                         // empty: accepted
  };
  auto without = [](std::map<std::string, std::string> m, const std::string& key) {
    m.erase(key);
    return m;
  };
  auto with = [](std::map<std::string, std::string> m, const std::string& key, const std::string& v) {
    m[key] = v;
    return m;
  };
  const std::string zenc = "encoder-epoch-99-avg-1.int8.onnx", zdec = "decoder-epoch-99-avg-1.onnx";
  const std::map<std::string, std::string> nemo = {{"vocab_size", "10"},
                                                   {"window_size", "1"},
                                                   {"chunk_shift", "1"},
                                                   {"subsampling_factor", "8"},
                                                   {"pred_rnn_layers", "1"},
                                                   {"pred_hidden", "8"},
                                                   {"cache_last_channel_dim1", "1"},
                                                   {"cache_last_channel_dim2", "1"},
                                                   {"cache_last_channel_dim3", "1"},
                                                   {"cache_last_time_dim1", "1"},
                                                   {"cache_last_time_dim2", "1"},
                                                   {"cache_last_time_dim3", "1"}};
  // One value per feature of a stacked frame: 80 features times the window of 7.
  std::string STATS = "0";
  for (int i = 1; i < 560; ++i) STATS += ",0.5";
  const std::map<std::string, std::string> sense = {
      {"vocab_size", "16"}, {"lfr_window_size", "7"}, {"lfr_window_shift", "6"}, {"normalize_samples", "0"},
      {"with_itn", "1"},    {"without_itn", "2"},     {"lang_auto", "0"},        {"lang_zh", "3"},
      {"lang_en", "4"},     {"lang_ja", "5"},         {"lang_ko", "6"},          {"lang_yue", "7"},
      {"neg_mean", STATS},  {"inv_stddev", STATS}};
  const std::vector<Case> cases = {
      {"lstm transducer complete", Engine::Zipformer, {{zenc, onnx(LSTM)}, {zdec, onnx(DECODER)}}, ""},
      {"lstm encoder without T",
       Engine::Zipformer,
       {{zenc, onnx(without(LSTM, "T"))}, {zdec, onnx(DECODER)}},
       zenc + ": metadata key \"T\" is missing"},
      {"empty value counts as missing",
       Engine::Nemotron,
       {{"encoder.int8.onnx", onnx(with(LSTM, "d_model", ""))}, {"decoder.int8.onnx", onnx(DECODER)}},
       "encoder.int8.onnx: metadata key \"d_model\" is missing"},
      {"negative integer",
       Engine::Zipformer,
       {{zenc, onnx(with(LSTM, "T", "-1"))}, {zdec, onnx(DECODER)}},
       "metadata key \"T\" holds \"-1\", not a whole number from 1 to 100000"},
      {"integer with trailing text",
       Engine::Zipformer,
       {{zenc, onnx(with(LSTM, "T", "20x"))}, {zdec, onnx(DECODER)}},
       "metadata key \"T\" holds \"20x\""},
      {"decode_chunk_len 0 (an endless decoding loop)",
       Engine::Zipformer,
       {{zenc, onnx(with(LSTM, "decode_chunk_len", "0"))}, {zdec, onnx(DECODER)}},
       "metadata key \"decode_chunk_len\" holds \"0\""},
      {"decode_chunk_len past T",
       Engine::Zipformer,
       {{zenc, onnx(with(LSTM, "decode_chunk_len", "21"))}, {zdec, onnx(DECODER)}},
       "metadata key \"decode_chunk_len\" holds 21, more than the 20 frames of \"T\""},
      {"decoder context_size 0",
       Engine::Zipformer,
       {{zenc, onnx(LSTM)}, {zdec, onnx(with(DECODER, "context_size", "0"))}},
       zdec + ": metadata key \"context_size\" holds \"0\", not a whole number from 1 to 16"},
      {"decoder context_size 1000",
       Engine::Nemotron,
       {{"encoder.int8.onnx", onnx(LSTM)},
        {"decoder.int8.onnx", onnx(with(DECODER, "context_size", "1000"))}},
       "metadata key \"context_size\" holds \"1000\""},
      {"zipformer stacks of unequal count",
       Engine::Zipformer,
       {{zenc, onnx({{"model_type", "zipformer"},
                     {"encoder_dims", "384,384"},
                     {"attention_dims", "192,192"},
                     {"num_encoder_layers", "2,4"},
                     {"cnn_module_kernels", "31"},
                     {"left_context_len", "64,32"},
                     {"T", "39"},
                     {"decode_chunk_len", "32"}})},
        {zdec, onnx(DECODER)}},
       "metadata key \"cnn_module_kernels\" holds 1 values where 2 belong"},
      {"zipformer stacks complete",
       Engine::Zipformer,
       {{zenc, onnx({{"model_type", "zipformer"},
                     {"encoder_dims", "384,384"},
                     {"attention_dims", "192,192"},
                     {"num_encoder_layers", "2,4"},
                     {"cnn_module_kernels", "31,31"},
                     {"left_context_len", "64,32"},
                     {"T", "39"},
                     {"decode_chunk_len", "32"}})},
        {zdec, onnx(DECODER)}},
       ""},
      {"decoder without context_size",
       Engine::Zipformer,
       {{zenc, onnx(LSTM)}, {zdec, onnx(without(DECODER, "context_size"))}},
       zdec + ": metadata key \"context_size\" is missing"},
      {"unknown encoder type (the toolkit crashes on it)",
       Engine::Zipformer,
       {{zenc, onnx({{"model_type", "mystery"}})}, {zdec, onnx({})}},
       zenc + ": metadata key \"model_type\" names the unknown encoder type \"mystery\""},
      {"encoder without model_type",
       Engine::Zipformer,
       {{zenc, onnx(without(LSTM, "model_type"))}, {zdec, onnx(DECODER)}},
       zenc + ": metadata key \"model_type\" is missing"},
      {"two decoder outputs: NeMo keys on the encoder",
       Engine::Nemotron,
       {{"encoder.int8.onnx", onnx(LSTM)}, {"decoder.int8.onnx", onnx({}, 2)}},
       "encoder.int8.onnx: metadata key \"vocab_size\" is missing"},
      {"NeMo streaming complete",
       Engine::Nemotron,
       {{"encoder.int8.onnx", onnx(nemo)}, {"decoder.int8.onnx", onnx({}, 2)}},
       ""},
      {"garbage encoder",
       Engine::Zipformer,
       {{zenc, "garbage!"}, {zdec, onnx(DECODER)}},
       zenc + ": not an ONNX model file"},
      {"missing files are left to the toolkit", Engine::Zipformer, {}, ""},
      {"sensevoice complete", Engine::Sensevoice, {{"model.int8.onnx", onnx(sense)}}, ""},
      {"sensevoice without lang_yue",
       Engine::Sensevoice,
       {{"model.int8.onnx", onnx(without(sense, "lang_yue"))}},
       "metadata key \"lang_yue\" is missing"},
      {"sensevoice neg_mean not numbers (the toolkit exits with 255)",
       Engine::Sensevoice,
       {{"model.int8.onnx", onnx(with(sense, "neg_mean", "0,zero,1"))}},
       "metadata key \"neg_mean\" holds \"0,zero,1\", not a list of numbers"},
      {"sensevoice inv_stddev of the wrong length",
       Engine::Sensevoice,
       {{"model.int8.onnx", onnx(with(sense, "inv_stddev", "1,1"))}},
       "metadata key \"inv_stddev\" holds 2 values where 560 belong"},
      {"sensevoice lfr_window_size 0",
       Engine::Sensevoice,
       {{"model.int8.onnx", onnx(with(sense, "lfr_window_size", "0"))}},
       "metadata key \"lfr_window_size\" holds \"0\", not a whole number from 1 to 64"},
      {"sensevoice blank id past the vocabulary",
       Engine::Sensevoice,
       {{"model.int8.onnx", onnx(with(sense, "blank_id", "16"))}},
       "metadata key \"blank_id\" holds the token id 16, outside the vocabulary of 16"},
      {"sensevoice language ids index the model's own table",
       Engine::Sensevoice,
       {{"model.int8.onnx", onnx(with(sense, "lang_ko", "40"))}},
       ""},
      {"sensevoice Nano variant needs only the common keys",
       Engine::Sensevoice,
       {{"model.int8.onnx", onnx(with(without(sense, "lang_yue"), "comment", "Fun-ASR-Nano"))}},
       ""},
      {"paraformer lfr_window_shift 0",
       Engine::Paraformer,
       {{"model.int8.onnx", onnx({{"vocab_size", "1"},
                                  {"lfr_window_size", "7"},
                                  {"lfr_window_shift", "0"},
                                  {"neg_mean", STATS},
                                  {"inv_stddev", STATS}})}},
       "metadata key \"lfr_window_shift\" holds \"0\""},
      {"paraformer without inv_stddev",
       Engine::Paraformer,
       {{"model.int8.onnx",
         onnx(
             {{"vocab_size", "1"}, {"lfr_window_size", "7"}, {"lfr_window_shift", "6"}, {"neg_mean", "0"}})}},
       "metadata key \"inv_stddev\" is missing"},
      {"parakeet without pred_hidden",
       Engine::Parakeet,
       {{"encoder.int8.onnx",
         onnx({{"vocab_size", "1"}, {"subsampling_factor", "8"}, {"pred_rnn_layers", "1"}})}},
       "metadata key \"pred_hidden\" is missing"},
      {"funasr llm without vocab_size",
       Engine::Funasr,
       {{"encoder_adaptor.int8.onnx",
         onnx({{"lfr_window_size", "7"}, {"lfr_window_shift", "6"}, {"llm_dim", "8"}})},
        {"llm.int8.onnx", onnx({})}},
       "llm.int8.onnx: metadata key \"vocab_size\" is missing"},
      {"multilingual whisper needs the language lists",
       Engine::Whisper,
       {{"turbo-encoder.int8.onnx", onnx({{"n_mels", "80"},
                                          {"n_text_layer", "1"},
                                          {"n_text_ctx", "1"},
                                          {"n_text_state", "1"},
                                          {"n_vocab", "1"},
                                          {"sot", "1"},
                                          {"eot", "1"},
                                          {"blank_id", "1"},
                                          {"translate", "1"},
                                          {"transcribe", "1"},
                                          {"is_multilingual", "1"},
                                          {"no_timestamps", "1"},
                                          {"no_speech", "1"},
                                          {"sot_sequence", "1,2"}})}},
       "metadata key \"all_language_tokens\" is missing"},
      {"qwen3asr reads no metadata", Engine::Qwen3asr, {{"encoder.int8.onnx", "garbage"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    for (const auto& [name, bytes] : c.files) testing_support::write_file(dir / name, bytes);
    auto checked = check_model_metadata(c.engine, dir.path());
    if (c.error.empty()) {
      EXPECT_TRUE(checked) << checked.error().message();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_NE(checked.error().message().find(c.error), std::string::npos) << checked.error().message();
    }
  }
}

// ---- configurations, field by field --------------------------------------------------------------------

using Value = std::variant<std::string, int32_t, float>;
struct Field {
  std::string path;
  size_t offset;
  size_t size;
  Value value;
};
#define FIELD(C, member, v) \
  Field { #member, offsetof(C, member), sizeof(static_cast <C*>(nullptr)->member), Value(v) }

template <class C>
void expect_exactly(const testing_support::CapturedConfig<C>& got, const std::vector<Field>& fields) {
  std::vector<unsigned char> rest(sizeof(C));
  std::memcpy(rest.data(), &got.raw, sizeof(C));
  for (const Field& f : fields) {
    SCOPED_TRACE(f.path);
    if (auto* text = std::get_if<std::string>(&f.value)) {
      auto it = got.texts.find(f.path);
      ASSERT_NE(it, got.texts.end()) << "field not captured";
      EXPECT_EQ(it->second, std::optional<std::string>(*text));
    } else if (auto* i = std::get_if<int32_t>(&f.value)) {
      int32_t v;
      std::memcpy(&v, rest.data() + f.offset, sizeof v);
      EXPECT_EQ(v, *i);
    } else {
      float v;
      std::memcpy(&v, rest.data() + f.offset, sizeof v);
      EXPECT_FLOAT_EQ(v, std::get<float>(f.value));
    }
    std::memset(rest.data() + f.offset, 0, f.size);
  }
  for (size_t i = 0; i < rest.size(); ++i) EXPECT_EQ(rest[i], 0) << "byte " << i << " is set";
}

std::vector<Field> expected_offline(Engine e, const fs::path& d, const std::string& lang,
                                    const std::string& hot) {
  using C = sherpa_c::OfflineRecognizerConfig;
  auto p = [&](const char* f) { return (d / f).string(); };
  std::vector<Field> f = {FIELD(C, feat_config.sample_rate, 16000), FIELD(C, feat_config.feature_dim, 80),
                          FIELD(C, model_config.num_threads, 6)};
  const bool lang_set = !lang.empty() && lang != "auto";
  switch (e) {
    case Engine::Sensevoice:
      f.push_back(FIELD(C, model_config.sense_voice.model, p("model.int8.onnx")));
      if (lang_set) f.push_back(FIELD(C, model_config.sense_voice.language, lang));
      f.push_back(FIELD(C, model_config.sense_voice.use_itn, 1));
      f.push_back(FIELD(C, model_config.tokens, p("tokens.txt")));
      break;
    case Engine::Qwen3asr:
      f.push_back(FIELD(C, model_config.qwen3_asr.conv_frontend, p("conv_frontend.onnx")));
      f.push_back(FIELD(C, model_config.qwen3_asr.encoder, p("encoder.int8.onnx")));
      f.push_back(FIELD(C, model_config.qwen3_asr.decoder, p("decoder.int8.onnx")));
      f.push_back(FIELD(C, model_config.qwen3_asr.tokenizer, p("tokenizer")));
      f.push_back(FIELD(C, model_config.qwen3_asr.max_total_len, 1024));
      f.push_back(FIELD(C, model_config.qwen3_asr.max_new_tokens, 256));
      f.push_back(FIELD(C, model_config.qwen3_asr.temperature, 1e-6f));
      f.push_back(FIELD(C, model_config.qwen3_asr.top_p, 0.8f));
      f.push_back(FIELD(C, model_config.qwen3_asr.seed, 42));
      if (!hot.empty()) f.push_back(FIELD(C, model_config.qwen3_asr.hotwords, hot));
      break;
    case Engine::Whisper:
      f.push_back(FIELD(C, model_config.whisper.encoder, p("turbo-encoder.int8.onnx")));
      f.push_back(FIELD(C, model_config.whisper.decoder, p("turbo-decoder.int8.onnx")));
      if (lang_set) f.push_back(FIELD(C, model_config.whisper.language, lang));
      f.push_back(FIELD(C, model_config.whisper.task, "transcribe"));
      f.push_back(FIELD(C, model_config.whisper.tail_paddings, -1));
      f.push_back(FIELD(C, model_config.tokens, p("turbo-tokens.txt")));
      break;
    case Engine::Funasr:
      f.push_back(FIELD(C, model_config.funasr_nano.encoder_adaptor, p("encoder_adaptor.int8.onnx")));
      f.push_back(FIELD(C, model_config.funasr_nano.llm, p("llm.int8.onnx")));
      f.push_back(FIELD(C, model_config.funasr_nano.embedding, p("embedding.int8.onnx")));
      f.push_back(FIELD(C, model_config.funasr_nano.tokenizer, p("Qwen3-0.6B")));
      f.push_back(FIELD(C, model_config.funasr_nano.max_new_tokens, 512));
      f.push_back(FIELD(C, model_config.funasr_nano.temperature, 1e-6f));
      f.push_back(FIELD(C, model_config.funasr_nano.top_p, 0.8f));
      f.push_back(FIELD(C, model_config.funasr_nano.seed, 42));
      f.push_back(FIELD(C, model_config.funasr_nano.itn, 1));
      if (!hot.empty()) f.push_back(FIELD(C, model_config.funasr_nano.hotwords, hot));
      break;
    case Engine::Paraformer:
      f.push_back(FIELD(C, model_config.paraformer.model, p("model.int8.onnx")));
      f.push_back(FIELD(C, model_config.tokens, p("tokens.txt")));
      break;
    case Engine::Parakeet:
      f.push_back(FIELD(C, model_config.transducer.encoder, p("encoder.int8.onnx")));
      f.push_back(FIELD(C, model_config.transducer.decoder, p("decoder.int8.onnx")));
      f.push_back(FIELD(C, model_config.transducer.joiner, p("joiner.int8.onnx")));
      f.push_back(FIELD(C, model_config.model_type, "nemo_transducer"));
      f.push_back(FIELD(C, model_config.tokens, p("tokens.txt")));
      break;
    default:
      ADD_FAILURE() << "not an offline engine";
  }
  return f;
}

std::vector<Field> expected_online(Engine e, const fs::path& d, bool endpoint) {
  using C = sherpa_c::OnlineRecognizerConfig;
  const bool z = e == Engine::Zipformer;
  auto p = [&](const char* f) { return (d / f).string(); };
  std::vector<Field> f = {
      FIELD(C, feat_config.sample_rate, 16000),
      FIELD(C, feat_config.feature_dim, 80),
      FIELD(C, model_config.transducer.encoder,
            p(z ? "encoder-epoch-99-avg-1.int8.onnx" : "encoder.int8.onnx")),
      FIELD(C, model_config.transducer.decoder, p(z ? "decoder-epoch-99-avg-1.onnx" : "decoder.int8.onnx")),
      FIELD(C, model_config.transducer.joiner, p(z ? "joiner-epoch-99-avg-1.int8.onnx" : "joiner.int8.onnx")),
      FIELD(C, model_config.tokens, p("tokens.txt")),
      FIELD(C, model_config.num_threads, 2)};
  if (endpoint) {
    f.push_back(FIELD(C, enable_endpoint, 1));
    f.push_back(FIELD(C, rule1_min_trailing_silence, 1.4f));
    f.push_back(FIELD(C, rule2_min_trailing_silence, 0.7f));
  }
  return f;
}

TEST(BuildRecognizerTest, EveryEngineConfigurationFieldByField) {
  TempDir dir;
  for (Engine e : Engine::ALL) {
    for (std::string lang : {"ja", "auto", ""}) {
      for (std::string hot : {"VoxQuill,Moorfen", ""}) {
        for (bool endpoint : {false, true}) {
          SCOPED_TRACE(std::string(e.id()) + " lang=" + lang + " hot=" + hot +
                       " endpoint=" + std::to_string(endpoint));
          CaptureFunctions capture;
          BuildContext ctx{&capture, [](std::string_view) { return std::optional<std::string>("6"); },
                           [] { return 3; }};
          const fs::path folder = dir / std::string(e.id());
          auto built = build_recognizer(e, folder, lang, hot, endpoint, ctx);
          ASSERT_TRUE(built) << built.error().message();
          if (e.is_streaming()) {
            ASSERT_EQ(capture.online_configs().size(), 1u);
            EXPECT_TRUE(capture.offline_configs().empty());
            expect_exactly(capture.online_configs()[0], expected_online(e, folder, endpoint));
            ASSERT_TRUE(std::holds_alternative<OnlineModel>(*built));
          } else {
            ASSERT_EQ(capture.offline_configs().size(), 1u);
            EXPECT_TRUE(capture.online_configs().empty());
            expect_exactly(capture.offline_configs()[0], expected_offline(e, folder, lang, hot));
            ASSERT_TRUE(std::holds_alternative<OfflineModel>(*built));
          }
        }
      }
    }
  }
}

TEST(BuildRecognizerTest, ThreadCounts) {
  const int32_t most = online_core_count();
  struct Case {
    std::optional<std::string> env;
    std::optional<int64_t> cores;  // the sim backend's raw answer; nothing: the query fails
    int32_t offline;
  };
  const std::vector<Case> cases = {
      {"6", 3, 6},
      {"+6", 3, 6},
      {"-6", 3, 1},  // clamped: the toolkit would refuse it and the load would fail
      {"-1", 3, 1},
      {"0", 3, 1},
      {std::to_string(most), 3, most},
      {std::to_string(most + 1), 3, most},  // no more than the machine's cores
      {"abc", 3, 3},
      {" 6", 3, 3},
      {"6 ", 3, 3},
      {"", 3, 3},
      {"+", 3, 3},
      {"2147483648", 3, 3},
      {"2147483647", 3, most},
      {std::nullopt, 12, 8},
      {std::nullopt, std::nullopt, 4},
      {std::nullopt, 0, 4},
      {std::nullopt, -2, 4},
      {std::nullopt, 8, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env.value_or("(unset)") + " cores=" + (c.cores ? std::to_string(*c.cores) : "fail"));
    platform::SimPerformanceCores cores;
    cores.set_answer(c.cores);
    CaptureFunctions capture;
    BuildContext ctx{
        &capture,
        [&](std::string_view name) { return name == "VOXQUILL_NUM_THREADS" ? c.env : std::nullopt; },
        [&] { return cores.count(); }};
    ASSERT_TRUE(build_recognizer(Engine::Paraformer, "/m", "", "", false, ctx));
    ASSERT_TRUE(build_recognizer(Engine::Nemotron, "/m", "", "", false, ctx));
    EXPECT_EQ(capture.offline_configs().at(0).raw.model_config.num_threads, c.offline);
    EXPECT_EQ(capture.online_configs().at(0).raw.model_config.num_threads, 2);
  }
}

TEST(BuildRecognizerTest, FailuresAreTheCreationErrorAndHandlesAreReleasedOnce) {
  TempDir dir;
  testing_support::write_file(dir / "encoder-epoch-99-avg-1.int8.onnx", onnx([] {
                                auto m = LSTM;
                                m.erase("T");
                                return m;
                              }()));
  testing_support::write_file(dir / "decoder-epoch-99-avg-1.onnx", onnx(DECODER));
  struct Case {
    const char* name;
    Engine engine;
    fs::path folder;
    CaptureFunctions::Outcome outcome;
    std::string message;
    bool called;
  };
  const std::string zip = creation_error(Engine::Zipformer);
  const std::vector<Case> cases = {
      {"NULL from create", Engine::Paraformer, "/m", CaptureFunctions::Outcome::Null,
       "create Paraformer recognizer (check model files)", true},
      {"exception through the C interface", Engine::Whisper, "/m", CaptureFunctions::Outcome::Throw,
       "create Whisper Turbo recognizer (check model files): sherpa-onnx: Load model from encoder.onnx "
       "failed: "
       "Protobuf parsing failed.",
       true},
      {"online exception", Engine::Nemotron, "/m", CaptureFunctions::Outcome::Throw,
       "create Nemotron 3.5 recognizer (check model files): sherpa-onnx: Load model from encoder.onnx "
       "failed: "
       "Protobuf parsing failed.",
       true},
      {"missing metadata key: refused before the call", Engine::Zipformer, dir.path(),
       CaptureFunctions::Outcome::Handle,
       zip + ": " + (dir / "encoder-epoch-99-avg-1.int8.onnx").string() + ": metadata key \"T\" is missing",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CaptureFunctions capture;
    capture.set_create_outcome(c.outcome);
    auto built =
        build_recognizer(c.engine, c.folder, "", "", false, BuildContext{&capture, {}, [] { return 4; }});
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().message(), c.message);
    EXPECT_EQ(capture.calls().size(), c.called ? 1u : 0u);
  }

  CaptureFunctions capture;
  auto built =
      build_recognizer(Engine::Sensevoice, "/m", "", "", false, BuildContext{&capture, {}, [] { return 4; }});
  ASSERT_TRUE(built);
  EXPECT_EQ(capture.live_handles(), 1u);
  auto copy = std::get<OfflineModel>(*built).recognizer;
  built = vq::fail("dropped");
  EXPECT_EQ(capture.live_handles(), 1u);
  copy.reset();
  EXPECT_EQ(capture.live_handles(), 0u);
  EXPECT_EQ(capture.calls(),
            (std::vector<std::string>{"create_offline_recognizer", "destroy_offline_recognizer"}));
}

TEST(BuildRecognizerTest, CasedVocabulary) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> tokens;
    bool cased;
  };
  const std::vector<Case> cases = {
      {"capitals only", "<blk> 0\nA 1\nB 2\n", false},
      {"a lower-case token", "<blk> 0\nA 1\nB 2\na 3\n", true},
      {"no letters", "<blk> 0\n你 1\n▁ 2\n", true},
      {"markers skipped even in lower case", "<unk> 0\n<blk> 1\nAB 2\n", false},
      {"CRLF and blank lines", "\r\n<blk> 0\r\n  \r\nA 1\r\nÉ 2\r\n", false},
      {"lower case after capitals", "A 1\nBc 2\n", true},
      {"missing file", std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "tokens.txt");
    if (c.tokens) testing_support::write_file(dir / "tokens.txt", *c.tokens);
    EXPECT_EQ(cased_vocabulary(dir / "tokens.txt"), c.cased);
  }
  // Through build_recognizer: the flag of the built online model.
  testing_support::write_file(dir / "tokens.txt", "<blk> 0\nA 1\nB 2\n");
  CaptureFunctions capture;
  auto built = build_recognizer(Engine::Zipformer, dir.path(), "", "", false, BuildContext{&capture, {}, {}});
  ASSERT_TRUE(built);
  EXPECT_FALSE(std::get<OnlineModel>(*built).cased_vocabulary);
}

TEST(PerformanceCoresTest, SharedRuleOnBothBackends) {
  const std::vector<std::pair<std::optional<int64_t>, int32_t>> cases = {
      {std::nullopt, 4}, {0, 4}, {-1, 4}, {1, 1}, {6, 6}, {8, 8}, {9, 8}, {12, 8}, {1LL << 40, 8}};
  for (const auto& [answer, expect] : cases) {
    platform::SimPerformanceCores cores;
    cores.set_answer(answer);
    EXPECT_EQ(cores.count(), expect);
  }
  auto linux_platform = platform::make_linux_platform();
  const int32_t n = linux_platform->performance_cores().count();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, 8);
}

}  // namespace
}  // namespace local_stt
