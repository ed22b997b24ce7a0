#include "speech/local_stt/stream_session.hpp"

#include <vector>

#include "speech/local_stt/language_hint.hpp"
#include "speech/local_stt/load_check.hpp"

namespace local_stt {
namespace {

constexpr int32_t SAMPLE_RATE = 16000;

std::string not_streaming(Engine engine) {
  return std::string(engine.label()) + " is not a streaming engine";
}

}  // namespace

vq::Result<StreamSession> online_session(const SherpaFunctions& f, Engine engine, const LoadedModel& model,
                                         std::string_view language) {
  const auto* online = std::get_if<OnlineModel>(&model);
  if (!online) return vq::fail(not_streaming(engine));
  VQ_TRY(stream, open_online_stream(f, online->recognizer.get(), language));
  if (!stream) return vq::fail("create " + std::string(engine.label()) + " stream");
  return StreamSession(f, online->recognizer, std::move(*stream), engine, online->cased_vocabulary);
}

vq::Result<StreamSession> start_stream(const SpeechEnv& env, Engine engine,
                                       std::string_view requested_language) {
  const std::string language = requested_language_hint(engine, requested_language);
  const std::string key = env.registry->settings_key(engine, language).text();
  std::optional<LoadedModel> model = env.registry->cached_or_any(engine, key);
  if (!model) return vq::fail(std::string(engine.label()) + " model not loaded");
  return online_session(env.functions(), engine, *model, language);
}

vq::Result<StreamSession> start_stream(Engine engine, std::string_view requested_language) {
  return start_stream(SpeechEnv::process(), engine, requested_language);
}

vq::Result<StreamSession> start_endpoint_stream(const SpeechEnv& env, Engine engine,
                                                std::string_view requested_language) {
  VQ_TRY(folder, model_dir(env.handle, engine));
  const BuildContext& build = env.registry->build_context();
  // Files this process has not loaded before are tried in the child first, as for every cached load.
  if (const auto& check = env.registry->first_load_check()) {
    VQ_TRY_VOID(check_first_load(*check, engine, folder, "", "", ONLINE_THREADS));
  }
  VQ_TRY(model, build_recognizer(engine, folder, "", "", true, build));
  const std::string language = requested_language_hint(engine, requested_language);
  return online_session(*build.functions, engine, model, language);
}

vq::Result<StreamSession> start_endpoint_stream(const app::AppHandle* handle, Engine engine,
                                                std::string_view requested_language) {
  SpeechEnv env = SpeechEnv::process();
  env.handle = handle;
  return start_endpoint_stream(env, engine, requested_language);
}

std::string feed(StreamSession& session, std::span<const int16_t> samples) {
  const SherpaFunctions& f = *session.functions_;
  const sherpa_c::OnlineRecognizer* r = session.recognizer_.get();
  const sherpa_c::OnlineStream* s = session.stream_.get();
  const std::vector<float> floats = to_float_samples(samples);
  auto given = guarded(
      [&] { f.online_accept_waveform(s, SAMPLE_RATE, floats.data(), static_cast<int32_t>(floats.size())); });
  if (!given || !decode_ready(f, r, s)) return session.text_;
  if (auto text = online_text(f, r, s)) session.text_ = std::move(*text);
  return session.text_;
}

void renew(StreamSession& session, std::string_view requested_language) {
  const std::string language = requested_language_hint(session.engine_, requested_language);
  auto fresh = open_online_stream(*session.functions_, session.recognizer_.get(), language);
  // Without a new stream the old one stays; its text is still dropped, as the caller asked for a restart.
  if (fresh && *fresh) session.stream_ = std::move(**fresh);
  session.text_.clear();
}

std::string finalize(StreamSession&& session) {
  StreamSession ending = std::move(session);
  const SherpaFunctions& f = *ending.functions_;
  const sherpa_c::OnlineRecognizer* r = ending.recognizer_.get();
  const sherpa_c::OnlineStream* s = ending.stream_.get();
  if (guarded([&] { f.online_input_finished(s); }) && decode_ready(f, r, s)) {
    if (auto text = online_text(f, r, s)) ending.text_ = std::move(*text);
  }
  return ending.text_;
}

}  // namespace local_stt
