#include "speech/local_stt/model_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "speech/local_stt/onnx_metadata.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;

// What a metadata value must look like. The toolkit reads integers with atoi and lists by splitting at ","
// (empty pieces dropped); it ends the process on a missing key, a negative integer or a list piece that does
// not parse, and crashes or loops later on values out of range (a window or chunk of 0, a context of 1000).
// The check is stricter than atoi: an integer is decimal digits only.
enum class Type { Int, IntList, FloatList, TextList };

struct Range {
  int64_t min;
  int64_t max;
};
constexpr Range ID{0, 999'999};       // a token id
constexpr Range COUNT{1, 1'000'000};  // a vocabulary size
constexpr Range DIM{1, 65'536};       // a model dimension
constexpr Range LAYERS{1, 1'024};     // a number of layers or heads
constexpr Range SMALL{1, 64};         // a window, shift, kernel or subsampling factor
constexpr Range FLAG{0, 1};           // a yes/no value
constexpr Range FRAMES{1, 100'000};   // a number of feature frames
constexpr Range PADDING{0, 100'000};  // a number of frames that may be 0
constexpr Range CONTEXT{1, 16};       // a transducer decoder's context

struct Key {
  std::string_view name;
  Type type = Type::Int;
  Range range = ID;
  bool required = true;
};
using Keys = std::vector<Key>;

constexpr int64_t FEATURE_DIM = 80;  // the fbank features the recognizer is configured with

const Keys SENSEVOICE_KEYS{{"vocab_size", Type::Int, COUNT},
                           {"blank_id", Type::Int, ID, false},
                           {"lfr_window_size", Type::Int, SMALL},
                           {"lfr_window_shift", Type::Int, SMALL},
                           {"normalize_samples", Type::Int, FLAG}};
const Keys SENSEVOICE_FULL_KEYS{{"with_itn"},
                                {"without_itn"},
                                {"lang_auto"},
                                {"lang_zh"},
                                {"lang_en"},
                                {"lang_ja"},
                                {"lang_ko"},
                                {"lang_yue"},
                                {"neg_mean", Type::FloatList},
                                {"inv_stddev", Type::FloatList}};
const Keys PARAFORMER_KEYS{{"vocab_size", Type::Int, COUNT},
                           {"lfr_window_size", Type::Int, SMALL},
                           {"lfr_window_shift", Type::Int, SMALL},
                           {"neg_mean", Type::FloatList},
                           {"inv_stddev", Type::FloatList}};
const Keys WHISPER_KEYS{{"n_mels", Type::Int, {1, 256}},
                        {"n_text_layer", Type::Int, LAYERS},
                        {"n_text_ctx", Type::Int, DIM},
                        {"n_text_state", Type::Int, DIM},
                        {"n_vocab", Type::Int, COUNT},
                        {"sot"},
                        {"eot"},
                        {"blank_id"},
                        {"translate"},
                        {"transcribe"},
                        {"is_multilingual", Type::Int, FLAG},
                        {"no_timestamps"},
                        {"no_speech"},
                        {"sot_sequence", Type::IntList}};
const Keys WHISPER_MULTILINGUAL_KEYS{{"all_language_tokens", Type::IntList},
                                     {"all_language_codes", Type::TextList}};
const Keys FUNASR_ADAPTOR_KEYS{{"lfr_window_size", Type::Int, SMALL},
                               {"lfr_window_shift", Type::Int, SMALL},
                               {"llm_dim", Type::Int, DIM}};
const Keys FUNASR_LLM_KEYS{{"vocab_size", Type::Int, COUNT}};
const Keys NEMO_OFFLINE_KEYS{{"vocab_size", Type::Int, COUNT},
                             {"subsampling_factor", Type::Int, SMALL},
                             {"pred_rnn_layers", Type::Int, LAYERS},
                             {"pred_hidden", Type::Int, DIM}};
const Keys NEMO_STREAMING_KEYS{{"vocab_size", Type::Int, COUNT},
                               {"window_size", Type::Int, FRAMES},
                               {"chunk_shift", Type::Int, FRAMES},
                               {"subsampling_factor", Type::Int, SMALL},
                               {"pred_rnn_layers", Type::Int, LAYERS},
                               {"pred_hidden", Type::Int, DIM},
                               {"cache_last_channel_dim1", Type::Int, DIM},
                               {"cache_last_channel_dim2", Type::Int, DIM},
                               {"cache_last_channel_dim3", Type::Int, DIM},
                               {"cache_last_time_dim1", Type::Int, DIM},
                               {"cache_last_time_dim2", Type::Int, DIM},
                               {"cache_last_time_dim3", Type::Int, DIM}};
const Keys TRANSDUCER_DECODER_KEYS{{"vocab_size", Type::Int, COUNT}, {"context_size", Type::Int, CONTEXT}};

struct EncoderType {
  std::string_view model_type;
  Keys keys;
};
// Every list of one encoder describes its stacks, one value per stack: the lists must be of one length.
const EncoderType ICEFALL_ENCODERS[] = {
    {"lstm",
     {{"num_encoder_layers", Type::Int, LAYERS},
      {"T", Type::Int, FRAMES},
      {"decode_chunk_len", Type::Int, FRAMES},
      {"rnn_hidden_size", Type::Int, DIM},
      {"d_model", Type::Int, DIM}}},
    {"zipformer",
     {{"encoder_dims", Type::IntList, DIM},
      {"attention_dims", Type::IntList, DIM},
      {"num_encoder_layers", Type::IntList, LAYERS},
      {"cnn_module_kernels", Type::IntList, SMALL},
      {"left_context_len", Type::IntList, FRAMES},
      {"T", Type::Int, FRAMES},
      {"decode_chunk_len", Type::Int, FRAMES}}},
    {"zipformer2",
     {{"encoder_dims", Type::IntList, DIM},
      {"query_head_dims", Type::IntList, DIM},
      {"value_head_dims", Type::IntList, DIM},
      {"num_heads", Type::IntList, LAYERS},
      {"num_encoder_layers", Type::IntList, LAYERS},
      {"cnn_module_kernels", Type::IntList, SMALL},
      {"left_context_len", Type::IntList, FRAMES},
      {"T", Type::Int, FRAMES},
      {"decode_chunk_len", Type::Int, FRAMES}}},
    {"conformer",
     {{"num_encoder_layers", Type::Int, LAYERS},
      {"decode_chunk_len", Type::Int, FRAMES},
      {"left_context", Type::Int, FRAMES},
      {"encoder_dim", Type::Int, DIM},
      {"pad_length", Type::Int, PADDING},
      {"cnn_module_kernel", Type::Int, SMALL}}},
    {"ebranchformer",
     {{"decode_chunk_len", Type::Int, FRAMES},
      {"num_hidden_layers", Type::Int, LAYERS},
      {"hidden_size", Type::Int, DIM},
      {"intermediate_size", Type::Int, DIM},
      {"csgu_kernel_size", Type::Int, SMALL},
      {"merge_conv_kernel", Type::Int, SMALL},
      {"left_context_len", Type::Int, FRAMES},
      {"num_heads", Type::Int, LAYERS},
      {"head_dim", Type::Int, DIM}}},
};

std::vector<std::string_view> split(std::string_view text, char sep, bool omit_empty) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(sep, start);
    const std::string_view piece =
        text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!omit_empty || !piece.empty()) out.push_back(piece);
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

std::optional<int64_t> whole_number(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

bool finite_number(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  const std::string copy(text);
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(copy.c_str(), &end);
  return end == copy.c_str() + copy.size() && errno == 0 && std::isfinite(v);
}

std::string describe(Range r) {
  return "a whole number from " + std::to_string(r.min) + " to " + std::to_string(r.max);
}

// The checked values of one file: integers, and the lengths of lists.
struct Values {
  std::map<std::string, int64_t, std::less<>> ints;
  std::map<std::string, std::vector<int64_t>, std::less<>> int_lists;
  std::map<std::string, size_t, std::less<>> list_sizes;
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

  std::string where(std::string_view file, std::string_view key) const {
    return (folder_ / file).string() + ": metadata key \"" + std::string(key) + "\"";
  }

  // Checks the keys' values by type and range; the values checked are added to `values`.
  vq::Result<void> require(std::string_view file, const std::optional<OnnxSummary>& summary, const Keys& keys,
                           Values& values) const {
    if (!summary) return {};
    for (const Key& key : keys) {
      auto it = summary->metadata.find(std::string(key.name));
      const std::string where = this->where(file, key.name);
      if (it == summary->metadata.end() || it->second.empty()) {
        if (!key.required) continue;
        return vq::fail(where + " is missing");
      }
      const std::string& text = it->second;
      const auto refused = [&](const std::string& want) {
        const std::string shown = text.size() > 40 ? text.substr(0, 40) + "…" : text;
        return vq::fail(where + " holds \"" + shown + "\", not " + want);
      };
      switch (key.type) {
        case Type::Int: {
          auto v = whole_number(text);
          if (!v || *v < key.range.min || *v > key.range.max) return refused(describe(key.range));
          values.ints[std::string(key.name)] = *v;
          break;
        }
        case Type::IntList: {
          std::vector<int64_t> list;
          for (std::string_view piece : split(text, ',', true)) {
            auto v = whole_number(piece);
            if (!v || *v < key.range.min || *v > key.range.max) {
              return refused("a list of " + describe(key.range) + " each");
            }
            list.push_back(*v);
          }
          if (list.empty()) return refused("a list of " + describe(key.range) + " each");
          values.list_sizes[std::string(key.name)] = list.size();
          values.int_lists[std::string(key.name)] = std::move(list);
          break;
        }
        case Type::FloatList: {
          const auto pieces = split(text, ',', true);
          if (pieces.empty() || !std::all_of(pieces.begin(), pieces.end(), finite_number)) {
            return refused("a list of numbers");
          }
          values.list_sizes[std::string(key.name)] = pieces.size();
          break;
        }
        case Type::TextList: {
          const auto pieces = split(text, ',', false);
          if (std::any_of(pieces.begin(), pieces.end(), [](std::string_view p) { return p.empty(); })) {
            return refused("a list of names");
          }
          values.list_sizes[std::string(key.name)] = pieces.size();
          break;
        }
      }
    }
    return {};
  }

  // Reads the file and requires the keys.
  vq::Result<void> require(std::string_view file, const Keys& keys, Values& values) {
    VQ_TRY(summary, read(file));
    return require(file, summary, keys, values);
  }

  const fs::path& folder() const { return folder_; }

 private:
  fs::path folder_;
};

// Each id below `limit` (a vocabulary size).
vq::Result<void> ids_below(const ModelFiles& files, std::string_view file, const Values& v,
                           std::initializer_list<std::string_view> keys, std::string_view limit_key) {
  auto limit = v.ints.find(limit_key);
  if (limit == v.ints.end()) return {};
  for (std::string_view key : keys) {
    std::vector<int64_t> ids;
    if (auto one = v.ints.find(key); one != v.ints.end()) ids.push_back(one->second);
    if (auto list = v.int_lists.find(key); list != v.int_lists.end()) ids = list->second;
    for (int64_t id : ids) {
      if (id >= limit->second) {
        return vq::fail(files.where(file, key) + " holds the token id " + std::to_string(id) +
                        ", outside the vocabulary of " + std::to_string(limit->second));
      }
    }
  }
  return {};
}

// Lists that must be of one length.
vq::Result<void> same_length(const ModelFiles& files, std::string_view file, const Values& v,
                             std::initializer_list<std::string_view> keys, size_t want = 0) {
  for (std::string_view key : keys) {
    auto it = v.list_sizes.find(key);
    if (it == v.list_sizes.end()) continue;
    if (want == 0) want = it->second;
    if (it->second != want) {
      return vq::fail(files.where(file, key) + " holds " + std::to_string(it->second) + " values where " +
                      std::to_string(want) + " belong");
    }
  }
  return {};
}

// The normalisation statistics hold one value per feature of a stacked frame.
vq::Result<void> stats_fit_window(const ModelFiles& files, std::string_view file, const Values& v) {
  auto window = v.ints.find("lfr_window_size");
  if (window == v.ints.end()) return {};
  return same_length(files, file, v, {"neg_mean", "inv_stddev"},
                     static_cast<size_t>(FEATURE_DIM * window->second));
}

std::string_view value_of(const OnnxSummary& s, std::string_view key) {
  auto it = s.metadata.find(std::string(key));
  return it == s.metadata.end() ? std::string_view() : std::string_view(it->second);
}

vq::Result<void> check_streaming_transducer(ModelFiles& files, std::string_view encoder_file,
                                            std::string_view decoder_file) {
  VQ_TRY(decoder, files.read(decoder_file, GraphOutputs::Count));
  VQ_TRY(encoder, files.read(encoder_file));
  if (!decoder || !encoder) return {};
  Values values;
  if (decoder->graph_outputs == 1) {
    // icefall transducers: the encoder's model_type picks the loader; the toolkit crashes on a type it
    // does not know, so only the known ones pass.
    const std::string_view type = value_of(*encoder, "model_type");
    for (const EncoderType& known : ICEFALL_ENCODERS) {
      if (known.model_type != type) continue;
      VQ_TRY_VOID(files.require(encoder_file, encoder, known.keys, values));
      VQ_TRY_VOID(same_length(files, encoder_file, values,
                              {"encoder_dims", "attention_dims", "query_head_dims", "value_head_dims",
                               "num_heads", "num_encoder_layers", "cnn_module_kernels", "left_context_len"}));
      const auto chunk = values.ints.find("decode_chunk_len");
      const auto frames = values.ints.find("T");
      if (chunk != values.ints.end() && frames != values.ints.end() && chunk->second > frames->second) {
        return vq::fail(files.where(encoder_file, "decode_chunk_len") + " holds " +
                        std::to_string(chunk->second) + ", more than the " + std::to_string(frames->second) +
                        " frames of \"T\"");
      }
      return files.require(decoder_file, decoder, TRANSDUCER_DECODER_KEYS, values);
    }
    if (type.empty()) return vq::fail(files.where(encoder_file, "model_type") + " is missing");
    const std::string shown = type.size() > 40 ? std::string(type.substr(0, 40)) + "…" : std::string(type);
    return vq::fail(files.where(encoder_file, "model_type") + " names the unknown encoder type \"" + shown +
                    "\"");
  }
  // The unified streaming Parakeet model is configured from its decoder and has no required encoder keys.
  if (value_of(*decoder, "streaming_model_type") == "nemo_parakeet_unified_streaming") return {};
  return files.require(encoder_file, encoder, NEMO_STREAMING_KEYS, values);
}

// A model file the toolkit opens must be a regular file: a FIFO would block its loader for ever, a folder
// or a device makes no model. Symbolic links are followed, as the toolkit does.
vq::Result<void> check_file_kinds(Engine engine, const fs::path& folder) {
  for (std::string_view name : engine.model_files()) {
    const fs::path path = folder / name;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // a missing file is left to the toolkit
    if (!S_ISREG(st.st_mode)) return vq::fail(path.string() + ": not a regular file");
  }
  return {};
}

// The tokens file of the engine, when it has one.
std::string_view tokens_file(Engine engine) {
  switch (engine) {
    case Engine::Whisper:
      return "turbo-tokens.txt";
    case Engine::Qwen3asr:
    case Engine::Funasr:
      return {};
    default:
      return "tokens.txt";
  }
}

// The vocabulary size the engine's model declares, when its loader reads one.
std::optional<int64_t> declared_vocabulary(ModelFiles& files, Engine engine) {
  std::string_view file;
  switch (engine) {
    case Engine::Sensevoice:
    case Engine::Paraformer:
      file = "model.int8.onnx";
      break;
    case Engine::Parakeet:
      file = "encoder.int8.onnx";
      break;
    case Engine::Zipformer:
      file = "decoder-epoch-99-avg-1.onnx";
      break;
    default:
      return std::nullopt;  // whisper's special tokens lie past its tokens file; nemotron's type decides
  }
  auto summary = files.read(file);
  if (!summary || !*summary) return std::nullopt;
  return whole_number(value_of(**summary, "vocab_size"));
}

vq::Result<void> check_engine_metadata(Engine engine, ModelFiles& files) {
  Values values;
  switch (engine) {
    case Engine::Sensevoice: {
      const std::string_view file = "model.int8.onnx";
      VQ_TRY(model, files.read(file));
      VQ_TRY_VOID(files.require(file, model, SENSEVOICE_KEYS, values));
      // The Fun-ASR Nano variant of the model (its comment says so) needs only the common keys.
      if (model && value_of(*model, "comment").find("Nano") == std::string_view::npos) {
        VQ_TRY_VOID(files.require(file, model, SENSEVOICE_FULL_KEYS, values));
        VQ_TRY_VOID(stats_fit_window(files, file, values));
      }
      // The language and normalisation ids index the model's own query table, not the vocabulary.
      const auto blank = values.ints.find("blank_id");
      const auto vocabulary = values.ints.find("vocab_size");
      if (blank != values.ints.end() && vocabulary != values.ints.end() &&
          blank->second >= vocabulary->second) {
        return vq::fail(files.where(file, "blank_id") + " holds the token id " +
                        std::to_string(blank->second) + ", outside the vocabulary of " +
                        std::to_string(vocabulary->second));
      }
      return {};
    }
    case Engine::Paraformer: {
      const std::string_view file = "model.int8.onnx";
      VQ_TRY_VOID(files.require(file, PARAFORMER_KEYS, values));
      return stats_fit_window(files, file, values);
    }
    case Engine::Whisper: {
      const std::string_view file = "turbo-encoder.int8.onnx";
      VQ_TRY(encoder, files.read(file));
      VQ_TRY_VOID(files.require(file, encoder, WHISPER_KEYS, values));
      if (encoder && values.ints["is_multilingual"] != 0) {
        VQ_TRY_VOID(files.require(file, encoder, WHISPER_MULTILINGUAL_KEYS, values));
        VQ_TRY_VOID(same_length(files, file, values, {"all_language_tokens", "all_language_codes"}));
      }
      return ids_below(files, file, values,
                       {"sot", "eot", "blank_id", "translate", "transcribe", "no_timestamps", "no_speech",
                        "sot_sequence", "all_language_tokens"},
                       "n_vocab");
    }
    case Engine::Funasr: {
      VQ_TRY_VOID(files.require("encoder_adaptor.int8.onnx", FUNASR_ADAPTOR_KEYS, values));
      return files.require("llm.int8.onnx", FUNASR_LLM_KEYS, values);
    }
    case Engine::Qwen3asr:
      return {};  // its loader reads no metadata
    case Engine::Parakeet:
      return files.require("encoder.int8.onnx", NEMO_OFFLINE_KEYS, values);
    case Engine::Nemotron:
      return check_streaming_transducer(files, "encoder.int8.onnx", "decoder.int8.onnx");
    case Engine::Zipformer:
      return check_streaming_transducer(files, "encoder-epoch-99-avg-1.int8.onnx",
                                        "decoder-epoch-99-avg-1.onnx");
  }
  return {};
}

}  // namespace

vq::Result<size_t> check_tokens_file(const std::filesystem::path& file) {
  VQ_TRY(text, read_regular_file(file, MAX_TOKENS_FILE_BYTES));
  std::vector<bool> seen;
  size_t count = 0, line_number = 0;
  const auto refused = [&](std::string_view why) {
    return vq::fail(file.string() + ": line " + std::to_string(line_number) + " " + std::string(why));
  };
  for (std::string_view line : split(text, '\n', false)) {
    ++line_number;
    // Blanks around a line are dropped, as the toolkit's reader does; a blank line adds nothing.
    const size_t first = line.find_first_not_of(" \t\r\v\f");
    if (first == std::string_view::npos) continue;
    line = line.substr(first, line.find_last_not_of(" \t\r\v\f") - first + 1);
    // "symbol id", or a lone id (the token of a space).
    const size_t gap = line.find_first_of(" \t\r\v\f");
    std::string_view id_text = line;
    if (gap != std::string_view::npos) {
      id_text = line.substr(line.find_first_not_of(" \t\r\v\f", gap));
      if (id_text.find_first_of(" \t\r\v\f") != std::string_view::npos) {
        return refused("holds more than a token and its id");
      }
    }
    auto id = whole_number(id_text);
    if (!id || *id > ID.max) return refused("does not end in a token id");
    if (static_cast<size_t>(*id) >= seen.size()) seen.resize(static_cast<size_t>(*id) + 1, false);
    if (seen[static_cast<size_t>(*id)]) return refused("repeats the token id " + std::to_string(*id));
    seen[static_cast<size_t>(*id)] = true;
    ++count;
  }
  if (count == 0) return vq::fail(file.string() + ": holds no tokens");
  // The ids number the tokens from 0 without a gap: an id the model emits always names a token.
  if (seen.size() != count) {
    return vq::fail(file.string() + ": the token ids skip " +
                    std::to_string(std::find(seen.begin(), seen.end(), false) - seen.begin()));
  }
  return count;
}

vq::Result<std::string> read_regular_file(const std::filesystem::path& file, size_t max_bytes) {
  auto opened = open_regular_file(file);
  if (!opened) return vq::fail(opened.error());
  const int fd = opened->fd.get();
  if (opened->size > max_bytes) {
    return vq::fail(file.string() + ": larger than " + std::to_string(max_bytes) + " bytes");
  }
  std::string out(static_cast<size_t>(opened->size), '\0');
  size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return vq::fail(file.string() + ": " + std::strerror(errno));
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  out.resize(done);
  return out;
}

vq::Result<void> check_model_metadata(Engine engine, const std::filesystem::path& folder) {
  VQ_TRY_VOID(check_file_kinds(engine, folder));
  ModelFiles files(folder);
  VQ_TRY_VOID(check_engine_metadata(engine, files));
  const std::string_view tokens = tokens_file(engine);
  std::error_code ec;
  if (tokens.empty() || !fs::exists(folder / tokens, ec)) return {};
  VQ_TRY(count, check_tokens_file(folder / tokens));
  if (auto vocabulary = declared_vocabulary(files, engine); vocabulary && *vocabulary > int64_t(count)) {
    return vq::fail((folder / tokens).string() + ": holds " + std::to_string(count) +
                    " tokens for a model of " + std::to_string(*vocabulary));
  }
  return {};
}

vq::Result<void> check_punctuation_metadata(const std::filesystem::path& file) {
  VQ_TRY(summary, read_onnx_summary(file));
  const auto where = [&](std::string_view key) {
    return file.string() + ": metadata key \"" + std::string(key) + "\"";
  };
  for (std::string_view key : {"tokens", "vocab_size", "punctuations", "unk_symbol"}) {
    if (value_of(summary, key).empty()) return vq::fail(where(key) + " is missing");
  }
  const auto tokens = split(value_of(summary, "tokens"), '|', false);
  const std::string vocab_size(value_of(summary, "vocab_size"));
  if (std::atoi(vocab_size.c_str()) != static_cast<int>(tokens.size())) {
    return vq::fail(where("vocab_size") + " holds " + vocab_size + " for " + std::to_string(tokens.size()) +
                    " tokens");
  }
  if (std::find(tokens.begin(), tokens.end(), value_of(summary, "unk_symbol")) == tokens.end()) {
    return vq::fail(where("unk_symbol") + " names no token");
  }
  const auto punctuations = split(value_of(summary, "punctuations"), '|', false);
  for (std::string_view mark : {"_", "，", "。", "？", "、"}) {
    if (std::find(punctuations.begin(), punctuations.end(), mark) == punctuations.end()) {
      return vq::fail(where("punctuations") + " lacks \"" + std::string(mark) + "\"");
    }
  }
  return {};
}

}  // namespace local_stt
