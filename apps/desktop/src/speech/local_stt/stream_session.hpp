// Streaming recognition sessions: audio recognised while it is being recorded, on the two streaming engines
// (nemotron, zipformer). A dictation's live preview opens its session on the engine's cached recognizer
// (`start_stream`); live translation opens one on a recognizer of its own with end-point rules
// (`start_endpoint_stream`), which is not cached, leaves the engine's state alone and lives as long as the
// session. Sessions expose only texts: every text covers all audio given to the current stream.
//
// The offline engines that preview themselves (`live_engine` gives sensevoice and paraformer for their own
// dictations) have no session: `online_session` refuses them, and their preview is the dictation flow's
// chunked offline decoding of the recording so far.
//
// Thread rules: a session is used by one thread at a time (the caller's preview or recognition thread);
// several sessions may share one cached recognizer, each with its own stream. The registry lock is held only
// while the handle is taken out of the cache. `start_stream`, `start_endpoint_stream` and `renew` read the
// settings (the language pair): the caller must not hold the settings lock.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/app/app_handle.hpp"
#include "speech/local_stt/decode.hpp"
#include "speech/local_stt/engine.hpp"
#include "speech/local_stt/recognizer.hpp"
#include "speech/local_stt/toolkit_streams.hpp"
#include "voxquill/result.hpp"

namespace local_stt {

class StreamSession {
 public:
  StreamSession(StreamSession&&) noexcept = default;
  StreamSession& operator=(StreamSession&&) noexcept = default;

  Engine engine() const { return engine_; }
  // From the online model: false for a vocabulary written in capitals. Callers pass it to the preview
  // calming (`sanity::tame_preview_caps`) as its strict flag.
  bool cased_vocabulary() const { return cased_vocabulary_; }

 private:
  friend vq::Result<StreamSession> online_session(const SherpaFunctions&, Engine, const LoadedModel&,
                                                  std::string_view);
  friend std::string feed(StreamSession&, std::span<const int16_t>);
  friend void renew(StreamSession&, std::string_view);
  friend std::string finalize(StreamSession&&);

  StreamSession(const SherpaFunctions& f, OnlineHandle recognizer, OnlineStreamOwner stream, Engine engine,
                bool cased)
      : functions_(&f),
        recognizer_(std::move(recognizer)),
        stream_(std::move(stream)),
        engine_(engine),
        cased_vocabulary_(cased) {}

  // The text so far; kept so that a toolkit call that fails (it throws through the C interface) leaves the
  // caller with the last text instead of an error.
  std::string text_;
  const SherpaFunctions* functions_;
  // Declared before the stream so that the stream is released first.
  OnlineHandle recognizer_;
  OnlineStreamOwner stream_;
  Engine engine_;
  bool cased_vocabulary_;
};

// The preview session: language = requested_language_hint of the engine and the requested text; the
// recognizer cached under the engine's key, else any cached one. "<label> model not loaded" when the cache is
// empty (nothing is loaded here); "<label> is not a streaming engine" for an offline model.
vq::Result<StreamSession> start_stream(const SpeechEnv& env, Engine engine,
                                       std::string_view requested_language);
vq::Result<StreamSession> start_stream(Engine engine, std::string_view requested_language);

// The live-translation session on a fresh recognizer with end-point detection (see build_recognizer);
// model-folder and build errors are returned unchanged. Files without a matching load stamp are tried in
// the registry's first-load check before (load_check.hpp).
vq::Result<StreamSession> start_endpoint_stream(const SpeechEnv& env, Engine engine,
                                                std::string_view requested_language);
vq::Result<StreamSession> start_endpoint_stream(const app::AppHandle* handle, Engine engine,
                                                std::string_view requested_language);

// A session on the model with one new stream; the "language" option is set unless the language is empty or
// "auto". Fails for an offline model, and when the toolkit makes no stream.
vq::Result<StreamSession> online_session(const SherpaFunctions& f, Engine engine, const LoadedModel& model,
                                         std::string_view language);

// Gives the samples (16 kHz, 16-bit) to the stream, decodes while it is ready, and returns the stream's text
// so far, trimmed. Zero samples return the text so far.
std::string feed(StreamSession& session, std::span<const int16_t> samples);
// A fresh stream on the same recognizer in place of the old one (language as in start_stream); the next
// feed starts from an empty text.
void renew(StreamSession& session, std::string_view requested_language);
// Marks the input finished, decodes what is left and returns the final text, trimmed; the session ends.
std::string finalize(StreamSession&& session);

}  // namespace local_stt
