#include "speech/local_stt/decode.hpp"

#include "speech/local_stt/install.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "speech/local_stt/install.hpp"
#include "speech/local_stt/model_check.hpp"
#include "speech/local_stt/toolkit_streams.hpp"
#include "voxquill/diag.hpp"
#include "voxquill/frontend.hpp"
#include "voxquill/sanity.hpp"
#include "voxquill/script.hpp"
#include "voxquill/unicode.hpp"
#include "voxquill/vad.hpp"

namespace local_stt {
namespace {

namespace fs = std::filesystem;
namespace u = vq::unicode;

// Offline engines never see more than this at once (25 s at 16 kHz; the cutter lets the last piece reach
// 28 s).
constexpr size_t MAX_PIECE_SAMPLES = 400000;
constexpr int32_t SAMPLE_RATE = 16000;

bool takes_punctuation(Engine engine) { return engine == Engine::Paraformer || engine == Engine::Zipformer; }

vq::Result<std::string> decode_streaming(const SherpaFunctions& f, const OnlineModel& model,
                                         std::span<const float> samples, std::string_view language) {
  const sherpa_c::OnlineRecognizer* r = model.recognizer.get();
  VQ_TRY(stream, open_online_stream(f, r, language));
  if (!stream) return std::string();
  const sherpa_c::OnlineStream* s = stream->get();
  VQ_TRY_VOID(guarded([&] {
    f.online_accept_waveform(s, SAMPLE_RATE, samples.data(), static_cast<int32_t>(samples.size()));
    f.online_input_finished(s);
  }));
  VQ_TRY_VOID(decode_ready(f, r, s));
  return online_text(f, r, s);
}

vq::Result<std::string> decode_offline(const SherpaFunctions& f, Engine engine, const OfflineModel& model,
                                       std::span<const float> samples) {
  const sherpa_c::OfflineRecognizer* r = model.recognizer.get();
  const std::string no_result = std::string(engine.label()) + " returned no result";
  std::string text;
  for (std::span<const float> piece : vad::split_long_audio(samples, MAX_PIECE_SAMPLES)) {
    VQ_TRY(raw, guarded([&] { return f.create_offline_stream(r); }));
    if (!raw) return vq::fail(no_result);
    OfflineStreamOwner stream(raw, OfflineStreamDeleter{&f});
    VQ_TRY_VOID(guarded([&] {
      f.offline_accept_waveform(stream.get(), SAMPLE_RATE, piece.data(), static_cast<int32_t>(piece.size()));
      f.offline_decode(r, stream.get());
    }));
    VQ_TRY(piece_text, offline_text(f, stream.get()));
    if (!piece_text) return vq::fail(no_result);
    const std::string clean = sanity::scrub_asr_artifacts(u::trim(*piece_text));
    if (!clean.empty()) text = script::join_pieces(text, clean);
  }
  return text;
}

}  // namespace

// ---- punctuation ----------------------------------------------------------------------------------------

std::optional<std::string> Punctuator::punctuate(const SherpaFunctions& f, const fs::path& file,
                                                 std::string_view text) {
  if (u::trim(text).empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  if (!model_) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    // A file the toolkit's loader would end the process on is refused here instead.
    if (auto checked = check_punctuation_metadata(file); !checked) {
      vq::diag::line("local_stt", "punctuation model refused: " + checked.error().message());
      return std::nullopt;
    }
    const std::string path = file.string();
    sherpa_c::OfflinePunctuationConfig config{};
    config.model.ct_transformer = path.c_str();
    config.model.num_threads = 1;
    config.model.debug = 0;
    config.model.provider = "cpu";
    auto created = guarded([&] { return f.create_offline_punctuation(&config); });
    if (!created || !*created) {
      vq::diag::line("local_stt", "create punctuation model failed" +
                                      (created ? std::string() : ": " + created.error().message()));
      return std::nullopt;
    }
    const SherpaFunctions* table = &f;
    model_.reset(*created, [table](const sherpa_c::OfflinePunctuation* p) {
      guarded_release([&] { table->destroy_offline_punctuation(p); });
    });
  }
  const std::string input(text);
  auto out = guarded([&] { return f.punctuation_add(model_.get(), input.c_str()); });
  if (!out || !*out) return std::nullopt;
  std::string result(*out);
  guarded_release([&] { f.punctuation_free_text(*out); });
  return result;
}

bool Punctuator::loaded() const {
  std::lock_guard lock(mu_);
  return model_ != nullptr;
}

Punctuator& punctuator() {
  static Punctuator punct;
  return punct;
}

SpeechEnv SpeechEnv::process() { return SpeechEnv{&local_stt::registry(), &punctuator(), app::app_handle()}; }

vq::Result<fs::path> punct_model_file(const app::AppHandle* handle) {
  // The one path rule is the installer's.
  if (auto file = punct_file(handle)) return *file;
  return vq::fail("app data dir");
}

std::optional<std::string> punctuate(const SpeechEnv& env, std::string_view text) {
  auto file = punct_model_file(env.handle);
  if (!file) return std::nullopt;
  return env.punct->punctuate(env.functions(), *file, text);
}

std::optional<std::string> punctuate(const app::AppHandle* handle, std::string_view text) {
  SpeechEnv env = SpeechEnv::process();
  env.handle = handle;
  return punctuate(env, text);
}

// ---- decoding ------------------------------------------------------------------------------------------

vq::Result<std::string> transcribe_with_resolved_language(const SpeechEnv& env, Engine engine,
                                                          std::span<const int16_t> samples,
                                                          std::string_view language) {
  if (vad::is_silence(samples)) return std::string();
  Registry& reg = *env.registry;
  const std::string key = reg.settings_key(engine, language).text();
  // A new language or vocabulary variant of a loaded engine is loaded on demand.
  if (env.handle && reg.status(engine).kind == ModelState::Kind::Ready && !reg.cached(engine, key)) {
    const SettingsKey parts = reg.settings_key(engine, language);
    VQ_TRY_VOID(reg.load_model_with_language(env.handle, engine, parts.language, parts.hotwords));
  }
  std::optional<LoadedModel> model = reg.cached_or_any(engine, key);
  if (!model) return vq::fail(std::string(engine.label()) + " model not loaded");

  const std::vector<int16_t> prepared = frontend::prepare_for_asr(samples);
  const std::vector<float> floats = to_float_samples(prepared);
  const SherpaFunctions& f = env.functions();
  std::string text;
  if (const auto* online = std::get_if<OnlineModel>(&*model)) {
    VQ_TRY(decoded, decode_streaming(f, *online, floats, language));
    text = std::move(decoded);
  } else {
    VQ_TRY(decoded, decode_offline(f, engine, std::get<OfflineModel>(*model), floats));
    text = std::move(decoded);
  }
  if (takes_punctuation(engine) && env.handle) {
    if (auto punctuated = punctuate(env, text)) text = std::move(*punctuated);
  }
  return text;
}

vq::Result<std::string> transcribe_with_resolved_language(Engine engine, std::span<const int16_t> samples,
                                                          std::string_view language) {
  return transcribe_with_resolved_language(SpeechEnv::process(), engine, samples, language);
}

// ---- hot-word echo -------------------------------------------------------------------------------------

namespace {

constexpr size_t ECHO_PREFIX = 12;

bool is_echo_delimiter(char32_t c) {
  switch (c) {
    case U'\t':
    case U'\n':
    case U'\r':
    case U' ':
    case U',':
    case U'.':
    case U':':
    case U';':
    case U'，':
    case U'：':
    case U'；':
    case U'、':
    case U'。':
      return true;
    default:
      return false;
  }
}

// Where each comma-separated term of the hot-word text begins and ends (blanks around it left out).
struct TermSpan {
  size_t begin, end;
};
std::vector<TermSpan> term_spans(const std::u32string& h) {
  std::vector<TermSpan> spans;
  size_t start = 0;
  while (start <= h.size()) {
    size_t comma = h.find(U',', start);
    if (comma == std::u32string::npos) comma = h.size();
    size_t b = start, e = comma;
    while (b < e && u::is_white_space(h[b])) ++b;
    while (e > b && u::is_white_space(h[e - 1])) --e;
    if (b < e) spans.push_back({b, e});
    start = comma + 1;
  }
  return spans;
}

// The transcript without verbatim copies of the hot-word text. A copy counts only when it repeats the whole
// list, or at least three of its terms in order (the last may be cut off by the end of the transcript):
// speech that merely begins like the list ("Kubernetes, Grafana is up") is the user's.
std::u32string drop_verbatim_echo(const std::u32string& t, const std::u32string& h) {
  const std::vector<TermSpan> spans = term_spans(h);
  const auto echoes = [&](size_t matched, bool at_end) {
    if (matched == h.size()) return true;
    size_t terms = 0;
    for (const TermSpan& span : spans) {
      if (span.end <= matched || (at_end && span.begin < matched)) ++terms;
    }
    return terms >= 3;
  };
  std::u32string out;
  size_t i = 0;
  while (i < t.size()) {
    if (t.size() - i >= ECHO_PREFIX && std::equal(h.begin(), h.begin() + ECHO_PREFIX, t.begin() + i)) {
      size_t j = ECHO_PREFIX;
      while (j < h.size() && i + j < t.size() && t[i + j] == h[j]) ++j;
      if (echoes(j, i + j == t.size())) {
        i += j;
        continue;
      }
    }
    out.push_back(t[i++]);
  }
  return out;
}

// Each comma-separated piece (trimmed, not empty) ASCII-lower-cased, then each of its words.
std::vector<std::string> echo_terms(std::string_view hotwords) {
  std::vector<std::string> terms;
  size_t start = 0;
  while (start <= hotwords.size()) {
    size_t comma = hotwords.find(',', start);
    if (comma == std::string_view::npos) comma = hotwords.size();
    const std::string_view piece = u::trim(hotwords.substr(start, comma - start));
    if (!piece.empty()) {
      terms.push_back(u::ascii_lower(piece));
      for (std::string_view word : u::split_whitespace(piece)) terms.push_back(u::ascii_lower(word));
    }
    start = comma + 1;
  }
  return terms;
}

// Removes every streak of three or more term runs (with only delimiters between them), each with the
// delimiters that follow its last run.
std::u32string drop_term_streaks(const std::u32string& text, const std::vector<std::string>& terms) {
  struct Run {
    size_t begin, end;
    bool term;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < text.size();) {
    if (is_echo_delimiter(text[i])) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && !is_echo_delimiter(text[j])) ++j;
    const std::string run = u::ascii_lower(u::encode(text.substr(i, j - i)));
    runs.push_back({i, j, std::find(terms.begin(), terms.end(), run) != terms.end()});
    i = j;
  }
  std::vector<bool> dropped(text.size(), false);
  for (size_t a = 0; a < runs.size();) {
    if (!runs[a].term) {
      ++a;
      continue;
    }
    size_t b = a;
    while (b + 1 < runs.size() && runs[b + 1].term) ++b;
    if (b - a + 1 >= 3) {
      size_t end = runs[b].end;
      while (end < text.size() && is_echo_delimiter(text[end])) ++end;
      std::fill(dropped.begin() + runs[a].begin, dropped.begin() + end, true);
    }
    a = b + 1;
  }
  std::u32string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!dropped[i]) out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string strip_hotword_echo(std::string_view transcript, std::string_view hotwords) {
  const std::u32string h = u::decode(hotwords);
  if (transcript.empty() || h.size() < ECHO_PREFIX) return std::string(transcript);
  const std::u32string verbatim = drop_verbatim_echo(u::decode(transcript), h);
  const std::vector<std::string> terms = echo_terms(hotwords);
  if (terms.size() <= 2) return std::string(u::trim(u::encode(verbatim)));
  return std::string(u::trim(u::encode(drop_term_streaks(verbatim, terms))));
}

}  // namespace local_stt
