#include "speech/local_stt/transcribe.hpp"

#include <array>
#include <exception>
#include <memory>
#include <utility>

#include "base/app/events.hpp"
#include "speech/local_stt/language_hint.hpp"
#include "voxquill/lexicon.hpp"
#include "voxquill/unicode.hpp"
#include "voxquill/vad.hpp"

namespace local_stt {
namespace {

namespace u = vq::unicode;
using settings::SttProvider;

void emit_partial(const app::AppHandle* handle, const std::string& text) {
  (void)app::emit_to_all(handle, TRANSCRIPT_PARTIAL_EVENT, vq::json::Value(text));
}

TranscribeResult transcribe_on_device(const TranscribeRequest& req, Engine engine, const TranscribeEnv& env,
                                      const std::string& hotwords) {
  TranscribeResult decoded = [&]() -> TranscribeResult {
    // The decoding's own failure (an exception out of the toolkit or the text core) is the job's failure.
    try {
      const std::string language = req.local_language ? requested_language_hint(engine, *req.local_language)
                                                      : configured_language_hint(engine);
      return transcribe_with_resolved_language(env.speech, engine, req.samples, language);
    } catch (const std::exception& e) {
      return vq::Unexpected(vq::Error(e.what()).context("local stt task join"));
    } catch (...) {
      return vq::Unexpected(vq::Error("the decoding job ended abnormally").context("local stt task join"));
    }
  }();
  if (!decoded) return decoded;
  std::string text = suppress_hallucination(strip_hotword_echo(*decoded, hotwords));
  if (req.handle && !req.stop.stop_requested()) emit_partial(req.handle, text);
  return text;
}

TranscribeResult transcribe_in_cloud(const TranscribeRequest& req, const TranscribeEnv& env,
                                     const std::string& hotwords) {
  auto route = env.cloud->route(req.model_id);
  if (!route) return vq::fail(route.error().message());
  if (vad::is_silence(req.samples)) return std::string();
  TranscribeResult reply = [&]() -> TranscribeResult {
    if (!req.handle)
      return env.cloud->transcribe(*route, req.samples, req.prompt, req.cloud_language, req.stop);
    // The partial events carry the raw text received so far, before any clean-up; none once abandoned.
    cloud_stt::PartialEmitter emit(req.handle, env.clock ? *env.clock : runtime::real_clock());
    auto on_delta = [&emit, stop = req.stop](std::string_view piece) {
      if (!stop.stop_requested()) emit.add(piece);
    };
    auto text = env.cloud->transcribe_streaming(*route, req.samples, req.prompt, req.cloud_language, on_delta,
                                                req.stop);
    // The latest text is always shown, also when it came within 50 ms of the one before.
    if (text && !req.stop.stop_requested()) emit.finish();
    return text;
  }();
  if (!reply) return reply;
  return strip_hotword_echo(suppress_hallucination(*reply), hotwords);
}

TranscribeResult run_transcription(const TranscribeRequest& req, const TranscribeEnv& env) {
  const std::string hotwords = env.hotwords();
  if (auto engine = Engine::of_provider(req.provider))
    return transcribe_on_device(req, *engine, env, hotwords);
  return transcribe_in_cloud(req, env, hotwords);
}

}  // namespace

TranscribeEnv TranscribeEnv::process() {
  return TranscribeEnv{SpeechEnv::process(), &cloud_transcriber(), [] { return lexicon::engine_hotwords(); },
                       &runtime::blocking_pool()};
}

runtime::BlockingFuture<TranscribeResult> transcribe_impl(TranscribeRequest request,
                                                          const TranscribeEnv& env) {
  return env.pool->spawn_blocking([request = std::move(request), env]() -> TranscribeResult {
    try {
      return run_transcription(request, env);
    } catch (const std::exception& e) {
      return vq::fail(std::string("transcription failed: ") + e.what());
    }
  });
}

runtime::BlockingFuture<TranscribeResult> transcribe_audio_with_provider(std::string model_id,
                                                                         std::vector<int16_t> samples,
                                                                         std::string prompt,
                                                                         SttProvider provider,
                                                                         const TranscribeEnv& env) {
  TranscribeRequest req;
  req.model_id = std::move(model_id);
  req.samples = std::move(samples);
  req.prompt = std::move(prompt);
  req.local_language = "detect";
  req.provider = provider;
  return transcribe_impl(std::move(req), env);
}

// ---- hallucination filter ------------------------------------------------------------------------------

namespace {

// Matched as substrings, case-sensitive.
constexpr std::array<std::string_view, 10> HALLUCINATION_PHRASES{"谢谢观看",
                                                                 "感谢收看",
                                                                 "感谢观看",
                                                                 "字幕由",
                                                                 "请订阅",
                                                                 "字幕",
                                                                 "Thank you for watching",
                                                                 "Thanks for watching",
                                                                 "Subscribe",
                                                                 "Subtitles by"};

// Compared with the lower-cased core of a transcript.
constexpr std::array<std::string_view, 17> FILLERS{"mm",  "hm",  "uh",  "um",    "ah",  "mhm",
                                                   "hmm", "uhh", "umm", "uhm",   "ahh", "huh",
                                                   "嗯",  "呃",  "唉",  "mmhmm", "嗯嗯"};

// The characters removed to form the core.
bool is_stripped(char32_t c) { return u::is_transcript_mark(c); }

// The same, except that the middle dot and 《 》 count as content.
bool is_non_content(char32_t c) { return is_stripped(c) && c != 0x00B7 && c != 0x300A && c != 0x300B; }

// A character that is a unit of its own: Han ideographs, kana and Hangul.
bool is_cjk_unit(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x3FFFF) ||
         (c >= 0xF900 && c <= 0xFAFF) || c == 0x3005 || c == 0x3007 ||  // Han
         (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) ||
         (c >= 0xFF66 && c <= 0xFF9F) ||  // kana
         (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) ||
         (c >= 0x3130 && c <= 0x318F);  // Hangul
}

// A character of a run of letters or digits (combining marks stay with their letter).
bool is_word_char(char32_t c) {
  if (u::is_alphanumeric(c)) return true;
  const u::Category cat = u::category(c);
  return cat == u::Category::Mn || cat == u::Category::Mc;
}

}  // namespace

PhraseShare hallucination_phrase_share(std::string_view text) {
  const std::u32string chars = u::decode(text);
  // Which characters lie inside some occurrence of a phrase (occurrences may overlap).
  std::vector<bool> covered(chars.size(), false);
  for (std::string_view phrase : HALLUCINATION_PHRASES) {
    const std::u32string p = u::decode(phrase);
    for (size_t at = chars.find(p); at != std::u32string::npos; at = chars.find(p, at + 1)) {
      std::fill(covered.begin() + at, covered.begin() + at + p.size(), true);
    }
  }
  PhraseShare share;
  for (size_t i = 0; i < chars.size();) {
    const char32_t c = chars[i];
    if (is_cjk_unit(c)) {
      ++share.total;
      if (covered[i]) ++share.covered;
      ++i;
    } else if (is_word_char(c)) {
      bool inside = true;
      for (; i < chars.size() && is_word_char(chars[i]) && !is_cjk_unit(chars[i]); ++i)
        inside = inside && covered[i];
      ++share.total;
      if (inside) ++share.covered;
    } else {
      ++i;
    }
  }
  return share;
}

std::string suppress_hallucination(std::string_view text) {
  const std::string_view trimmed = u::trim(text);
  if (trimmed.empty()) return std::string();
  // A listed phrase empties the text only when it makes up a real part of it: "请订阅我的频道" goes, a
  // request that mentions 字幕 in passing stays.
  const PhraseShare share = hallucination_phrase_share(trimmed);
  if (share.covered > 0 && share.covered * 10 >= share.total * 3) return std::string();

  std::string core;
  bool content = false;
  for (size_t pos = 0; pos < trimmed.size();) {
    const char32_t c = u::decode_at(trimmed, pos);
    if (!is_stripped(c)) u::append_utf8(core, c);
    if (!is_non_content(c)) content = true;
  }
  const std::string lowered = u::to_lower(core);
  for (std::string_view filler : FILLERS) {
    if (lowered == filler) return std::string();
  }
  if (!content) return std::string();
  return std::string(text);
}

}  // namespace local_stt
