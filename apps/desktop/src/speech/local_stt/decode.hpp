// Whole-recording decoding with an on-device engine: one finished recording (16 kHz, 16-bit mono) becomes
// its text. Silent recordings return "" before any model work; long recordings are cut at quiet points for
// offline engines (pieces of at most 25 s, the last up to 28 s) and the pieces' texts joined; Paraformer and
// Zipformer texts get punctuation from the separate CT-Transformer model when its file is installed. Also the
// removal of an echo of the hot-word prompt from a transcript, used on every transcription.
//
// Thread rules: decoding runs on the caller's thread (a blocking worker) with a shared recognizer handle;
// several decodings may use one recognizer at once, each with its own stream. The registry lock is held only
// for lookups. The punctuation model (`PUNCT`) has its own mutex, held for the whole of one punctuation call,
// so punctuation runs one call at a time. These functions read the settings and the text core's hot words:
// a caller must not hold the settings lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/registry.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

// The punctuation model of the process: created on the first call that finds a sound model file, kept for
// the life of the process (even when its file goes), never created from a file the toolkit would end the
// process on. A failed creation caches nothing: the next call tries again.
class Punctuator {
 public:
  // The punctuated text, or nothing: an empty text, no file, a refused or failed creation or a failed call.
  std::optional<std::string> punctuate(const SherpaFunctions& functions, const std::filesystem::path& file,
                                       std::string_view text);
  // Whether a model is held.
  bool loaded() const;

 private:
  mutable std::mutex mu_;
  std::shared_ptr<const sherpa_c::OfflinePunctuation> model_;
};

// PUNCT.
Punctuator& punctuator();

// What a decoding reaches. `process()` is the running system: the process registry (whose toolkit table is
// used for everything), PUNCT and the stored application handle (none before start-up stored it).
struct SpeechEnv {
  Registry* registry;
  Punctuator* punct;
  const app::AppHandle* handle;

  static SpeechEnv process();
  const SherpaFunctions& functions() const { return *registry->build_context().functions; }
};

// <application data folder>/models/punct/model.int8.onnx; "app data dir" when there is no folder.
vq::Result<std::filesystem::path> punct_model_file(const app::AppHandle* handle);

// The punctuated text, or nothing (see Punctuator): never an error, so punctuation never fails a
// transcription.
std::optional<std::string> punctuate(const SpeechEnv& env, std::string_view text);
std::optional<std::string> punctuate(const app::AppHandle* handle, std::string_view text);

// The text of the recording with the given (resolved) language hint. Errors: "<label> model not loaded"
// when the engine has no cached recognizer; "<label> returned no result" when an offline piece yields
// none; the error of an on-demand load of the key, which runs when the engine is ready but the key is not
// cached and the application handle is there.
vq::Result<std::string> transcribe_with_resolved_language(const SpeechEnv& env, Engine engine,
                                                          std::span<const int16_t> samples,
                                                          std::string_view language);
vq::Result<std::string> transcribe_with_resolved_language(Engine engine, std::span<const int16_t> samples,
                                                          std::string_view language);

// The transcript without an echo of the hot-word text (the comma-separated vocabulary list the engines and
// the cloud prompt receive). Hot words of fewer than 12 characters leave the transcript as it is; otherwise
// a verbatim copy of the list is dropped when it repeats the whole list or at least three of its terms in
// order (speech that only begins like the list stays), and, when the list gives more
// than two terms, every streak of three or more list terms in a row (ASCII case ignored) with the delimiters
// after it; the result is trimmed.
std::string strip_hotword_echo(std::string_view transcript, std::string_view hotwords);

}  // namespace local_stt
